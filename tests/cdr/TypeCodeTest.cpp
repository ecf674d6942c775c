/*
 * Exercises type codes in their two forms, the record tree built in memory and the serialized
 * octets, and requires one set of accessors to answer alike for both. Builders make a tree per
 * sample kind, dumpType turns the accessors' answers into text, and the tests compare these texts
 * after serializing, validating, deserializing into pool buffers and writing again. Further groups
 * cover refusals of malformed input, serializability, equality, inheritance, IDL printing and the
 * cached member walk. Ownership runs through all of it: a tree owns its content and member types,
 * a view borrows the octets it lies on, and the sparse sample's representation arrays are released
 * separately by freeSparse.
 */
#include "cdr/TypeCode.h"

#include "cdr/CdrLog.h"
#include "cdr/CdrStream.h"
#include "datastruct/fastBuffer.h"
#include "platform/Heap.h"
#include "platform/HeapTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestTiming.h"

#include "CdrTestSupport.h"
#include "TypeCodeTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

/* ------------------------------------------------------------------------
 * Sample types (each an independent tree) */

TcTestPtr makePoint()
{
    // The smallest useful struct; its serialized form is 42 octets, and several tests below edit
    // or measure that layout by fixed offsets.
    JIXCdrTypeCode *p = tcTestNew(JIX_CDR_TK_STRUCT, "P");
    tcTestAddMember(p, "x", &JIXCdr_g_tc_long, 0);
    return TcTestPtr(p);
}

/* A final struct with a key, a bounded string, a sequence, a 2-d array, a
 * pointer member and a bitfield. */
TcTestPtr makeKeyed()
{
    JIXCdrTypeCode *k = tcTestNew(JIX_CDR_TK_STRUCT | JIX_CDR_TK_FLAG_FINAL,
                                  "Keyed");
    // tcTestAddMember returns the new member, so properties beyond name, type and id are set on
    // its result.
    tcTestAddMember(k, "id", &JIXCdr_g_tc_long, 0)->flags =
        JIX_CDR_TYPECODE_MEMBER_KEY;
    tcTestAddMember(k, "label", tcTestBounded(JIX_CDR_TK_STRING, 8), 1);
    tcTestAddMember(k, "values",
                    tcTestBounded(JIX_CDR_TK_SEQUENCE, 5, &JIXCdr_g_tc_double),
                    2);
    tcTestAddMember(k, "grid", tcTestArray(&JIXCdr_g_tc_short, {2, 3}), 3);
    // The pointer mark belongs to the member's representation and not to its type: the type stays
    // the shared octet, and the printer adds the star.
    tcTestAddMember(k, "next", &JIXCdr_g_tc_octet, 4)
        ->representation.isPointer = true;
    tcTestAddMember(k, "bits", &JIXCdr_g_tc_ushort, 5)
        ->representation.bitfieldBits = 3;
    return TcTestPtr(k);
}

TcTestPtr makeEnum()
{
    JIXCdrTypeCode *e = tcTestNew(JIX_CDR_TK_ENUM, "Color");
    // The ordinals 7 and 8 differ from the positions 0 and 1, so an accessor that returns the
    // position instead of the ordinal is noticed.
    tcTestAddMember(e, "RED", nullptr, 0)->ordinal = 7;
    tcTestAddMember(e, "GREEN", nullptr, 1)->ordinal = 8;
    return TcTestPtr(e);
}

/* union U switch(long) { case 0: long a; case 1: case 2: string<5> b;
 * default (label 9): octet c; } */
TcTestPtr makeUnion()
{
    JIXCdrTypeCode *u = tcTestNew(JIX_CDR_TK_UNION, "U", &JIXCdr_g_tc_long);
    // Position 2 is member c. Its label 9 is still stored and can be read back, but the printer
    // writes "default:" for it instead of a case line.
    u->defaultIndex = 2;
    int32_t zero[] = {0};
    int32_t oneTwo[] = {1, 2};
    int32_t nine[] = {9};
    // The label arrays are locals of this function, so true asks for a copy that outlives them.
    JIXCdrTypeCodeMember_set_labels(tcTestAddMember(u, "a", &JIXCdr_g_tc_long, 1),
                                    zero, 1, true);
    JIXCdrTypeCodeMember_set_labels(
        tcTestAddMember(u, "b", tcTestBounded(JIX_CDR_TK_STRING, 5), 2), oneTwo,
        2, true);
    JIXCdrTypeCodeMember_set_labels(tcTestAddMember(u, "c", &JIXCdr_g_tc_octet, 3),
                                    nine, 1, true);
    return TcTestPtr(u);
}

/* value Derived : Base, Base with 3 members, Derived's ids from 3. */
TcTestPtr makeValue()
{
    // A value type without a base points to the shared null type code; a null pointer in that
    // place is a different case, which equality refuses.
    JIXCdrTypeCode *base = tcTestNew(JIX_CDR_TK_VALUE, "Base", &JIXCdr_g_tc_null);
    for (uint32_t i = 0; i < 3; ++i) {
        const char names[][2] = {"a", "b", "c"};
        tcTestAddMember(base, names[i], &JIXCdr_g_tc_long, i);
    }
    // The derived type takes base as its content and so owns it. Base uses ids 0 to 2, which is
    // why the ids below go on from 3.
    JIXCdrTypeCode *v = tcTestNew(JIX_CDR_TK_VALUE, "Derived", base);
    v->typeModifier = JIX_CDR_VM_TRUNCATABLE;
    // Visibility 0 is a private member, as the printed form shows.
    tcTestAddMember(v, "d", &JIXCdr_g_tc_float, 3)->visibility = 0;
    // release() passes the enum to the member; keeping the TcTestPtr would destroy it when the
    // full expression ends.
    tcTestAddMember(v, "e", makeEnum().release(), 4);
    return TcTestPtr(v);
}

TcTestPtr makeAlias()
{
    JIXCdrTypeCode *a = tcTestNew(JIX_CDR_TK_ALIAS, "KeyedAlias",
                                  makeKeyed().release());
    // The alias itself is marked as a pointer here, separately from any member that is one.
    a->isPointer = true;
    return TcTestPtr(a);
}

/* A sparse type whose second member has two representations. Its
 * representation arrays are released by freeSparse. */
TcTestPtr makeSparse()
{
    JIXCdrTypeCode *s = tcTestNew(JIX_CDR_TK_SPARSE, "Sp", &JIXCdr_g_tc_null);
    // Sparse ids are chosen freely and are stored with the type, here 10 and 20, unlike the ids of
    // a struct, which follow from the positions.
    JIXCdrTypeCodeMember *a = tcTestAddMember(s, "a", &JIXCdr_g_tc_long, 10);
    a->flags = JIX_CDR_TYPECODE_MEMBER_KEY;
    JIXCdrTypeCodeMember *b = tcTestAddMember(s, "b", &JIXCdr_g_tc_short, 20);
    b->flags = JIX_CDR_TYPECODE_MEMBER_OPTIONAL;
    b->visibility = 0;
    // A member has one representation built in; more than one needs this separate heap array.
    JIXOsapiHeap_allocateArray(&b->representations, 2,
                               JIXCdrTypeCodeRepresentation);
    // The first array element repeats the built-in representation with id 20. The second has id
    // 21, is a pointer, states 4 bits and is a char.
    b->representations[0] = b->representation;
    b->representations[1] = {21, true, 4, &JIXCdr_g_tc_char};
    b->representationCount = 2;
    return TcTestPtr(s);
}

// Call this while the type code is still alive and before its TcTestPtr runs. Members without an
// array are passed over, so a type with a single array, as makeSparse builds, is handled the same
// way.
void freeSparse(JIXCdrTypeCode *s)
{
    for (uint32_t i = 0; i < s->memberCount; ++i) {
        if (s->members[i].representations != nullptr) {
            JIXOsapiHeap_freeArray(s->members[i].representations);
            // Clearing the pointer keeps the freed array from being reached when the type code is
            // destroyed afterwards.
            s->members[i].representations = nullptr;
        }
    }
}

TcTestPtr makeNested()
{
    /* struct Outer { U u; sequence<Keyed,3> ks; Derived v; KeyedAlias al;
     *                wstring<4> w; long long ll; } */
    JIXCdrTypeCode *o = tcTestNew(JIX_CDR_TK_STRUCT | JIX_CDR_TK_FLAG_MUTABLE,
                                  "Outer");
    // Each sample type is built afresh and released into this tree, so destroying Outer destroys
    // all of them once.
    tcTestAddMember(o, "u", makeUnion().release(), 0);
    tcTestAddMember(o, "ks",
                    tcTestBounded(JIX_CDR_TK_SEQUENCE, 3, makeKeyed().release()),
                    1);
    tcTestAddMember(o, "v", makeValue().release(), 2);
    tcTestAddMember(o, "al", makeAlias().release(), 3);
    tcTestAddMember(o, "w", tcTestBounded(JIX_CDR_TK_WSTRING, 4), 4);
    tcTestAddMember(o, "ll", &JIXCdr_g_tc_longlong, 5);
    return TcTestPtr(o);
}

// Declared here because a deserialization test uses it ahead of its definition next to the
// equality table.
TcTestPtr makeValueLikePoint(const JIXCdrTypeCode *base);

/* ------------------------------------------------------------------------
 * Every accessor's answer for a type code, recursively, as text. */

std::string dumpType(const JIXCdrTypeCode *tc, int depth);

/* Appends one fact: the call runs before its out-parameter is read. */
#define FACT(WHAT, CALL, VAR)                 \
    do {                                      \
        const int ok_ = (CALL);               \
        out += fact((WHAT), ok_, (VAR));      \
    } while (0)

template <typename T>
std::string fact(const char *what, int ok, T value)
{
    char text[96];
    // A failed call is printed as FAIL with the value 0, whatever its output variable holds. A
    // stale value can then make no difference between the two forms.
    std::snprintf(text, sizeof text, "%s=%s%lld ", what, ok ? "" : "FAIL:",
                  ok ? static_cast<long long>(value) : 0LL);
    return text;
}

// The text is made from accessor calls alone, never from the record's fields, so the same function
// reads a record and a serialized view.
std::string dumpMember(const JIXCdrTypeCode *tc, uint32_t i, int depth)
{
    std::string out = "\n  member ";
    const char *name = JIXCdrTypeCode_get_member_nameFunc(tc, i);
    out += name != nullptr ? name : "(null)";
    out += " ";
    uint8_t flags = 0;
    bool b = false;
    int16_t s16 = 0;
    int32_t s32 = 0;
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    FACT("flags", JIXCdrTypeCode_get_member_flags(tc, i, &flags), flags);
    FACT("key", JIXCdrTypeCode_is_member_key(tc, i, &b), b);
    FACT("required", JIXCdrTypeCode_is_member_required(tc, i, &b), b);
    FACT("pointer", JIXCdrTypeCode_is_member_pointer(tc, i, &b), b);
    FACT("bits", JIXCdrTypeCode_get_member_bitfield_bits(tc, i, &s16), s16);
    FACT("bitfield", JIXCdrTypeCode_is_member_bitfield(tc, i, &b), b);
    FACT("visibility", JIXCdrTypeCode_get_member_visibility(tc, i, &s16), s16);
    FACT("ordinal", JIXCdrTypeCode_get_member_ordinal(tc, i, &s32), s32);
    const int labelsOk = JIXCdrTypeCode_get_member_label_count(tc, i, &u32);
    FACT("labels", labelsOk, u32);
    // The bound stays in u32 while the labels go to s32; reading a label into u32 would change the
    // loop's end.
    for (uint32_t j = 0; labelsOk && j < u32; ++j) {
        FACT("label", JIXCdrTypeCode_get_member_label(tc, i, j, &s32), s32);
    }
    const int repsOk = JIXCdrTypeCode_get_representation_count(tc, i, &u16);
    FACT("reps", repsOk, u16);
    // The count is kept in its own variable, apart from the scratch outputs that the facts in the
    // loop write to.
    const uint16_t reps = u16;
    for (uint16_t r = 0; repsOk && r < reps; ++r) {
        FACT("id", JIXCdrTypeCode_get_representation_id(tc, i, r, &u32), u32);
        FACT("rpointer", JIXCdrTypeCode_is_representation_pointer(tc, i, r, &b), b);
        FACT("rbits", JIXCdrTypeCode_get_representation_bitfield_bits(tc, i, r,
                                                                    &s16), s16);
        FACT("rbitfield", JIXCdrTypeCode_is_representation_bitfield(tc, i, r, &b), b);
        // A representation's type is dumped in full, so two members that differ in their second
        // representation alone give different texts.
        out += " rtype:" + dumpType(JIXCdrTypeCode_get_representation_type(tc, i, r),
                                    depth + 1);
    }
    out += " type:" + dumpType(JIXCdrTypeCode_get_member_typeFunc(tc, i),
                               depth + 1);
    return out;
}

std::string dumpType(const JIXCdrTypeCode *tc, int depth)
{
    if (tc == nullptr) return "NULL";
    // This bounds the recursion through content, base and member types. Differences deeper than 8
    // levels are not visible in a dump.
    if (depth > 8) return "...";
    std::string out = "{";
    uint32_t u32 = 0;
    int32_t s32 = 0;
    int16_t s16 = 0;
    bool b = false;
    int indexed = 0;
    FACT("kind", JIXCdrTypeCode_get_kindFunc(tc, &u32), u32);
    // The whole kind word is recorded next to the bare kind, so that the flag bits are compared as
    // well.
    FACT("word", JIXCdrTypeCode_get_kind_ex(tc, &u32, false), u32);
    const char *name = JIXCdrTypeCode_get_name(tc);
    out += std::string("name=") + (name != nullptr ? name : "(null)") + " ";
    const int countOk = JIXCdrTypeCode_get_member_countFunc(tc, &u32);
    FACT("members", countOk, u32);
    // u32 is reused for the length and the dimensions below, so the member count has to be saved
    // before the members are walked.
    const uint32_t count = u32;
    FACT("length", JIXCdrTypeCode_get_length(tc, &u32), u32);
    const int dimsOk = JIXCdrTypeCode_get_array_dimension_count(tc, &u32);
    FACT("dims", dimsOk, u32);
    // Saved for the same reason: each dimension read in the loop overwrites u32.
    const uint32_t dims = u32;
    for (uint32_t d = 0; dimsOk && d < dims; ++d) {
        FACT("dim", JIXCdrTypeCode_get_array_dimension(tc, d, &u32), u32);
    }
    FACT("default", JIXCdrTypeCode_get_default_index(tc, &s32), s32);
    FACT("modifier", JIXCdrTypeCode_get_type_modifier(tc, &s16), s16);
    FACT("aliasPointer", JIXCdrTypeCode_is_alias_pointer(tc, &b), b);
    FACT("ext", JIXCdrTypeCode_get_extensibility_kind(tc, &u32), u32);
    FACT("indexed", JIXCdrTypeCode_is_indexed(tc, &indexed), indexed);
    FACT("keyed", JIXCdrTypeCode_is_keyed(tc, &b), b);
    // This accessor returns the answer itself and no success code, so 1 is passed for the call.
    out += fact("primitive", 1, JIXCdrTypeCode_isTypePrimitive(tc));
    int serializable = 0;
    FACT("serializable", JIXCdrTypeCode_is_serializable(tc, &serializable), serializable);
    int uses = 0;
    FACT("inherits", JIXCdrTypeCodeUtils_type_uses_inheritance(tc, &uses), uses);
    // Each accessor is asked whatever the kind is. A refusal or a null result is part of the text,
    // so both forms must also refuse alike.
    out += " content:" + dumpType(JIXCdrTypeCode_get_content_type(tc), depth + 1);
    out += " disc:" +
           dumpType(JIXCdrTypeCode_get_discriminator_type(tc), depth + 1);
    const JIXCdrTypeCode *base = JIXCdrTypeCode_get_concrete_base_type(tc);
    out += " base:" + dumpType(base, depth + 1);
    for (uint32_t i = 0; countOk && i < count; ++i) {
        out += dumpMember(tc, i, depth);
    }
    return out + "}";
}

/* A pool of 4096-octet buffers. */
struct PoolHolder {
    explicit PoolHolder(int size = 4096, int maximal = -1)
    {
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        // The pool starts with one buffer. A caller that passes maximal 1 can use it up by holding
        // that buffer.
        p.growth.initial = 1;
        p.growth.maximal = maximal;
        pool = REDAFastBufferPool_new(size, 8, &p);
    }
    // Buffers taken from the pool, stored type codes included, have to be returned before the
    // holder leaves its scope.
    ~PoolHolder() { REDAFastBufferPool_delete(pool); }
    REDAFastBufferPool *pool;
};

/* Reads bytes through JIXCdrTypeCode_deserialize from a stream over them. */
int deserializeFrom(std::vector<char> &bytes, REDAFastBufferPool *pool,
                    JIXCdrTypeCode **out, int32_t *swapAfter = nullptr,
                    int initialSwap = 0)
{
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, bytes.data(), static_cast<int>(bytes.size()));
    // The caller's setting is put in place first, so that the tests can see through swapAfter
    // whether it is restored.
    s.swapBytes = initialSwap;
    const int ok = JIXCdrTypeCode_deserialize(nullptr, out, &s, pool);
    if (swapAfter != nullptr) *swapAfter = s.swapBytes;
    return ok;
}

// The table stores functions, not type codes: each test gets its own tree, which it may change and
// must release.
const struct {
    const char *name;
    TcTestPtr (*make)();
} kSamples[] = {
    {"point", makePoint}, {"keyed", makeKeyed}, {"enum", makeEnum},
    {"union", makeUnion}, {"value", makeValue}, {"alias", makeAlias},
    {"sparse", makeSparse}, {"nested", makeNested},
};

/* ------------------------------------------------------------------------
 * The wire form */

TEST(TypeCodeTest, WorkedExampleInBothByteOrders)
{
    TcTestPtr p = makePoint();
    // The body length 0x24 is 36, and with the 6 octets before it the total is 42. The member
    // element starts its length at 0x14 and states 20 octets, which run from 22 to 42, exactly the
    // end of the body. The nested long is a kind word and a body length of 0.
    EXPECT_EQ(cdrTestHex(tcTestSerialize(p.get()).data(), 42),
              "0a000080" "2400" "0000" "020000005000" "0000" "01000000"
              "1400" "0000" "020000007800" "00" "00" "ffff" "00" "00"
              "02000080" "0000");
    const std::vector<char> be = tcTestSerialize(p.get(), true);
    ASSERT_EQ(be.size(), 42u);
    // The same fields at the same offsets with each number reversed; the characters of the names
    // and the single octets stay as they are.
    EXPECT_EQ(cdrTestHex(be.data(), 42),
              "8000000a" "0024" "0000" "000000025000" "0000" "00000001"
              "0014" "0000" "000000027800" "00" "00" "ffff" "00" "00"
              "80000002" "0000");
    /* The big-endian form is read on this host with every field swapped. */
    EXPECT_EQ(static_cast<uint8_t>(be[0]), 0x80);
    EXPECT_EQ(JIXCdrTypeCode_get_stream_length(tcTestView(be)), 42);
    EXPECT_STREQ(JIXCdrTypeCode_get_member_nameFunc(tcTestView(be), 0), "x");
    // A record has no octet length, so -1 tells the two forms apart.
    EXPECT_EQ(JIXCdrTypeCode_get_stream_length(p.get()), -1);
}

TEST(TypeCodeTest, OneAccessorSetAnswersAlikeForBothFormsAndRoundTrips)
{
    for (const auto &sample : kSamples) {
        TcTestPtr record = sample.make();
        const std::string expected = dumpType(record.get(), 0);
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(sample.name) + (big ? " BE" : " LE"));
            // The bytes have to stay alive and unmoved while views of them are in use.
            std::vector<char> bytes = tcTestSerialize(record.get(), big);
            ASSERT_FALSE(bytes.empty());
            ASSERT_EQ(JIXCdrTypeCode_validate(tcTestView(bytes),
                                              static_cast<int32_t>(bytes.size()),
                                              nullptr),
                      1);
            // One text taken from the record serves as the reference for the view and for the
            // stored copy, in both byte orders.
            EXPECT_EQ(dumpType(tcTestView(bytes), 0), expected);

            PoolHolder pool;
            JIXCdrTypeCode *stored = nullptr;
            ASSERT_EQ(deserializeFrom(bytes, pool.pool, &stored), 1);
            EXPECT_EQ(dumpType(stored, 0), expected);
            bool equal = false;
            EXPECT_EQ(JIXCdrTypeCode_equal(record.get(), stored, &equal), 1);
            EXPECT_TRUE(equal);
            EXPECT_EQ(JIXCdrTypeCode_equal(stored, stored, &equal), 1);
            EXPECT_TRUE(equal);
            /* Re-writing keeps the stored octets, whatever the stream order. */
            EXPECT_EQ(tcTestSerialize(stored, !big), bytes);
            // The stored type code is one of the pool's buffers, so it goes back there and is not
            // destroyed like a tree.
            REDAFastBufferPool_returnBuffer(pool.pool, stored);
        }
        // The sparse record is found by its sample name; its extra arrays must go before record is
        // destroyed at the end of this pass.
        if (std::string(sample.name) == "sparse") freeSparse(record.get());
    }
}

/* A record holding a stored type code (one received from a peer) writes it
 * in the record's byte order: a reader takes one order for the whole type
 * code, so a member type kept in the other order must not be copied as it
 * is. Every sample kind is held, in either order, by a record written in
 * either order. */
TEST(TypeCodeTest, StoredMemberTypeTakesTheOrderOfTheRecordHoldingIt)
{
    for (const auto &sample : kSamples) {
        TcTestPtr record = sample.make();
        const std::string expected = dumpType(record.get(), 0);
        for (bool innerBig : {false, true}) {
            const std::vector<char> inner = tcTestSerialize(record.get(), innerBig);
            ASSERT_FALSE(inner.empty());
            for (bool outerBig : {false, true}) {
                SCOPED_TRACE(std::string(sample.name) + (innerBig ? " BE" : " LE") +
                             (outerBig ? " in BE" : " in LE"));
                TcTestPtr holder(tcTestNew(JIX_CDR_TK_STRUCT, "Holder"));
                // The holder borrows the view; the octets belong to the vector inner.
                tcTestAddMember(holder.get(), "m", tcTestView(inner), 0);
                const std::vector<char> bytes = tcTestSerialize(holder.get(), outerBig);
                // Cleared before any assertion can leave the test, because the holder would
                // otherwise destroy a member type that lies in a vector.
                holder->members[0].representation.typeCode = nullptr;
                ASSERT_FALSE(bytes.empty());
                const char *reason = nullptr;
                // The outer type code is validated as a whole, which also walks the member's
                // converted octets.
                EXPECT_EQ(JIXCdrTypeCode_validate(tcTestView(bytes),
                                                  static_cast<int32_t>(bytes.size()), &reason),
                          1)
                    << (reason != nullptr ? reason : "");
                // The member is compared with a dump of the original record, so the inner type
                // must survive its change of order field by field.
                EXPECT_EQ(dumpType(JIXCdrTypeCode_get_member_typeFunc(tcTestView(bytes), 0), 0),
                          expected);
            }
        }
        if (std::string(sample.name) == "sparse") freeSparse(record.get());
    }
}

TEST(TypeCodeTest, KindWordAndDerivedFacts)
{
    TcTestPtr keyed = makeKeyed();
    keyed->kind |= JIX_CDR_TK_FLAG_INDEXED;
    const std::vector<char> bytes = tcTestSerialize(keyed.get());
    /* The indexed bit is a record fact and is never written. */
    uint32_t word = 0;
    std::memcpy(&word, bytes.data(), 4);
    // Bit 31 marks the serialized form, 0x4000 is the final flag and 0x0a the struct kind.
    EXPECT_EQ(word, 0x8000400au);
    int indexed = 0;
    JIXCdrTypeCode_is_indexed(keyed.get(), &indexed);
    EXPECT_EQ(indexed, 1);
    JIXCdrTypeCode_is_indexed(tcTestView(bytes), &indexed);
    EXPECT_EQ(indexed, 0);

    /* A sparse type is written without extensibility bits. */
    TcTestPtr sparse = makeSparse();
    // The flag is set so that its absence from the word below is a result of writing and not of
    // the sample.
    sparse->kind |= JIX_CDR_TK_FLAG_FINAL;
    std::vector<char> sp = tcTestSerialize(sparse.get());
    std::memcpy(&word, sp.data(), 4);
    EXPECT_EQ(word, 0x80000017u);
    freeSparse(sparse.get());

    /* Serialized struct ids count from 0, union ids from 1, a value type's
     * after its base's members; a struct's representation count is 1. */
    TcTestPtr v = makeValue();
    // The base has three members with ids 0 to 2, so Derived's member at position 0 must answer 3.
    std::vector<char> vb = tcTestSerialize(v.get());
    uint32_t id = 0;
    EXPECT_EQ(JIXCdrTypeCode_get_representation_id(tcTestView(vb), 0, 0, &id), 1);
    EXPECT_EQ(id, 3u);
    TcTestPtr u = makeUnion();
    std::vector<char> ub = tcTestSerialize(u.get());
    // Position 2 in a union answers 2 + 1 = 3, since union ids start at 1.
    EXPECT_EQ(JIXCdrTypeCode_get_representation_id(tcTestView(ub), 2, 0, &id), 1);
    EXPECT_EQ(id, 3u);
    // 9 is not an expected result, so the 0 below has to be written by the call. A struct member
    // with a key octet of 0 answers 2 instead, as a later test shows.
    uint8_t flags = 9;
    EXPECT_EQ(JIXCdrTypeCode_get_member_flags(tcTestView(ub), 0, &flags), 1);
    EXPECT_EQ(flags, 0);

    /* Extensibility rules. */
    const struct {
        const char *name;
        const JIXCdrTypeCode *tc;
        // 0 is final, 1 extensible, 2 mutable. With both flags set (0x6000) final wins, an alias
        // answers for its target, and a string counts as mutable although no flag is set.
        uint32_t expected;
    } ext[] = {
        {"string", tcTestBounded(JIX_CDR_TK_STRING, 3), 2},
        {"plain struct", tcTestNew(JIX_CDR_TK_STRUCT, "S"), 1},
        {"mutable struct", tcTestNew(JIX_CDR_TK_STRUCT | 0x2000, "S"), 2},
        {"final and mutable", tcTestNew(JIX_CDR_TK_STRUCT | 0x6000, "S"), 0},
        {"alias of final", makeAlias().release(), 0},
        {"long", &JIXCdr_g_tc_long, 0},
        {"kind 30", tcTestNew(30), 0},
    };
    for (const auto &c : ext) {
        uint32_t e = 99;
        EXPECT_EQ(JIXCdrTypeCode_get_extensibility_kind(c.tc, &e), 1) << c.name;
        EXPECT_EQ(e, c.expected) << c.name;
        // The shared JIXCdr_g_tc_long passes through here too, so the destroy function has to
        // leave the shared type codes alone.
        JIXCdrTypeCode_destroyTypeCode(const_cast<JIXCdrTypeCode *>(c.tc));
    }

    /* Tables. */
    EXPECT_EQ(JIXCdrTCKind_to_cdr_primitive_type(JIX_CDR_TK_ENUM), 13u);
    EXPECT_EQ(JIXCdrTCKind_to_cdr_primitive_type(JIX_CDR_TK_WCHAR), 1u);
    // 0xffff is the answer for a kind that is not a primitive.
    EXPECT_EQ(JIXCdrTCKind_to_cdr_primitive_type(JIX_CDR_TK_STRUCT), 0xffffu);
    EXPECT_EQ(JIXCdrTypeCode_memberRequireExtendedHeader(JIX_CDR_TK_LONG, 5), 0);
    // The id decides here: the same long with id 5 needs no extended header. A string needs one
    // even with id 0.
    EXPECT_EQ(JIXCdrTypeCode_memberRequireExtendedHeader(JIX_CDR_TK_LONG, 0x3f01),
              1);
    EXPECT_EQ(JIXCdrTypeCode_memberRequireExtendedHeader(JIX_CDR_TK_NULL, 0), 1);
    EXPECT_EQ(JIXCdrTypeCode_memberRequireExtendedHeader(JIX_CDR_TK_STRING, 0),
              1);
    EXPECT_TRUE(JIXCdrTypeCode_isTypePrimitive(&JIXCdr_g_tc_null));
    // A copy is changed, since the shared constant is used by all tests. The extra bit shows that
    // the whole kind word counts and not just its low part.
    JIXCdrTypeCode odd = JIXCdr_g_tc_long;
    odd.kind |= 0x10000;
    EXPECT_FALSE(JIXCdrTypeCode_isTypePrimitive(&odd));
    EXPECT_STREQ(JIXCdrTypeCode_extensibility_kind_to_str(7),
                 "MUTABLE_EXTENSIBILITY");
}

TEST(TypeCodeTest, RecordEdgeCases)
{
    /* One dimension answers from the length field for every index. */
    TcTestPtr a(tcTestArray(&JIXCdr_g_tc_long, {4}));
    uint32_t dim = 0;
    // The array has a single dimension, and index 7 still answers 4.
    EXPECT_EQ(JIXCdrTypeCode_get_array_dimension(a.get(), 7, &dim), 1);
    EXPECT_EQ(dim, 4u);
    /* Label access with one label ignores the index; without an array the
     * access fails. */
    JIXCdrTypeCodeMember m;
    JIXCdrTypeCodeMember_initialize(&m);
    int32_t five[] = {5};
    // A single label is kept in the member itself and needs no array, which is why labels is still
    // null further down.
    JIXCdrTypeCodeMember_set_labels(&m, five, 1, true);
    int32_t label = 0;
    EXPECT_EQ(JIXCdrTypeCodeMember_get_label(&m, &label, 3), 1);
    EXPECT_EQ(label, 5);
    // The count is forced to 2 without an array behind it, a state set_labels does not produce, to
    // reach the failing branch.
    m.labelCount = 2;
    EXPECT_EQ(JIXCdrTypeCodeMember_get_label(&m, &label, 1), 0);
    uint32_t id = 0;
    EXPECT_EQ(JIXCdrTypeCodeMember_get_id(&m, 0, &id), 1);
    // This is the id a freshly initialized member carries until one is assigned.
    EXPECT_EQ(id, 0x7fffffffu);
    EXPECT_EQ(JIXCdrTypeCodeMember_get_id(&m, 1, &id), 0);
    // Put back so that the checks after the refused resize compare with a consistent member.
    m.labelCount = 1;
    /* A refused resize leaves the member as it was. */
    int32_t many[] = {1, 2, 3};
    // Three labels need an array, and this makes that allocation fail. The call with 0 below
    // switches the failure off before the retry.
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_EQ(JIXCdrTypeCodeMember_set_labels(&m, many, 3, true), 0);
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    EXPECT_EQ(m.labelCount, 1u);
    EXPECT_EQ(m.labels, nullptr);
    EXPECT_EQ(JIXCdrTypeCodeMember_set_labels(&m, many, 3, true), 1);
    EXPECT_EQ(JIXCdrTypeCodeMember_get_label(&m, &label, 2), 1);
    EXPECT_EQ(label, 3);
    int32_t *owned = nullptr;
    JIXOsapiHeap_allocateArray(&owned, 2, int32_t);
    owned[0] = 8;
    owned[1] = 9;
    // With false the member takes the array itself without copying, so it must come from the heap;
    // the test does not free it afterwards.
    EXPECT_EQ(JIXCdrTypeCodeMember_set_labels(&m, owned, 2, false), 1);
    EXPECT_EQ(m.labels, owned);
    // Going back to one label returns to the built-in storage, and the member holds no array any
    // more.
    EXPECT_EQ(JIXCdrTypeCodeMember_set_labels(&m, five, 1, false), 1);
    EXPECT_EQ(m.labels, nullptr);
    /* A struct's base is the shared null type code, its modifier 0. */
    TcTestPtr p = makePoint();
    std::vector<char> pb = tcTestSerialize(p.get());
    // The test compares addresses: both forms must return the one shared object, not an equal
    // copy.
    EXPECT_EQ(JIXCdrTypeCode_get_concrete_base_type(p.get()), &JIXCdr_g_tc_null);
    EXPECT_EQ(JIXCdrTypeCode_get_concrete_base_type(tcTestView(pb)),
              &JIXCdr_g_tc_null);
    /* Out-of-range member indexes of the serialized form fail. */
    EXPECT_EQ(JIXCdrTypeCode_get_member_nameFunc(tcTestView(pb), 1), nullptr);
    /* A serialized key octet 0 reads as required, 1 as key. */
    uint8_t flags = 0;
    EXPECT_EQ(JIXCdrTypeCode_get_member_flags(tcTestView(pb), 0, &flags), 1);
    // 2 is the required flag and 1 the key flag.
    EXPECT_EQ(flags, 2);
    // The octet is changed in the buffer and read again through a new view; the accessors take the
    // flag from the octets at each call.
    pb[0x22] = 1; /* the key octet of member x */
    EXPECT_EQ(JIXCdrTypeCode_get_member_flags(tcTestView(pb), 0, &flags), 1);
    EXPECT_EQ(flags, 1);
}

/* ------------------------------------------------------------------------
 * Writer limits */

TEST(TypeCodeTest, MaximumSizeCountsThePaddingAndLengthsStayIn16Bits)
{
    TcTestPtr p = makePoint();
    std::vector<char> buffer(128);
    // From position 2 the type code is aligned to 4, so it uses 2 octets of padding and 42 of its
    // own. A limit of 44 is just enough and 43 is one short.
    for (uint32_t max : {44u, 43u}) {
        JIXCdrStream s;
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, buffer.data(), 128);
        s.position += 2; /* two octets of padding before the kind word */
        // The limit is passed by pointer, so each round gets a fresh variable.
        uint32_t maxSize = max;
        EXPECT_EQ(JIXCdrTypeCode_serialize(nullptr, p.get(), &s, 0, 0, 1,
                                           &maxSize),
                  max == 44u ? 1 : 0)
            << max;
    }
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, buffer.data(), 128);
    // The limit is required: without one the call fails although the buffer has room.
    EXPECT_EQ(JIXCdrTypeCode_serialize(nullptr, p.get(), &s, 0, 0, 1, nullptr),
              0);

    /* A name of 70,000 characters cannot be carried by a 16-bit length. */
    TcTestPtr big(tcTestNew(JIX_CDR_TK_STRUCT, std::string(70000, 'n').c_str()));
    EXPECT_TRUE(tcTestSerialize(big.get()).empty());
    /* Nor can a member element of that size. */
    TcTestPtr bigMember(tcTestNew(JIX_CDR_TK_STRUCT, "S"));
    // The struct's own name is short here, so it is the member element's length that overflows.
    tcTestAddMember(bigMember.get(), std::string(66000, 'm').c_str(),
                    &JIXCdr_g_tc_long, 0);
    EXPECT_TRUE(tcTestSerialize(bigMember.get()).empty());

    /* A stored type code 0xffffffff with no body is refused. */
    char marker[6];
    const uint32_t all = 0xffffffffu;
    const uint16_t zero = 0;
    // Six octets form a complete header: a kind word with all bits set and a body length of 0. The
    // array is viewed as a type code in the serialized form.
    std::memcpy(marker, &all, 4);
    std::memcpy(marker + 4, &zero, 2);
    JIXCdrStream_attachBuffer(&s, buffer.data(), 128);
    uint32_t maxSize = 100;
    EXPECT_EQ(JIXCdrTypeCode_serialize(
                  nullptr, reinterpret_cast<JIXCdrTypeCode *>(marker), &s, 0,
                  0, 1, &maxSize),
              0);
}

/* ------------------------------------------------------------------------
 * Stored type codes and their intake */

TEST(TypeCodeTest, StoredBuffersAndCopies)
{
    JIXCdrTypeCode *empty = JIXCdrTypeCode_create_stream(64);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(JIXCdrTypeCode_isSerialized(empty));
    // A new buffer states its capacity as its length, so that copy_stream can tell whether a type
    // code fits.
    EXPECT_EQ(JIXCdrTypeCode_get_stream_length(empty), 64);
    TcTestPtr p = makePoint();
    std::vector<char> bytes = tcTestSerialize(p.get());
    EXPECT_EQ(JIXCdrTypeCode_copy_stream(empty, tcTestView(bytes)), 1);
    // After the copy the length comes from the octets copied in, 42; the 64 is no longer recorded
    // in the buffer.
    EXPECT_EQ(JIXCdrTypeCode_get_stream_length(empty), 42);
    EXPECT_EQ(std::memcmp(empty, bytes.data(), 42), 0);

    // 20 octets cannot take 42, and the copy is refused with a log message.
    JIXCdrTypeCode *small = JIXCdrTypeCode_create_stream(20);
    LogCapture capture;
    EXPECT_EQ(JIXCdrTypeCode_copy_stream(small, tcTestView(bytes)), 0);
    EXPECT_TRUE(capture.contains(
        "JIXCdrTypeCode_copy_stream:dst type code size < src type code size"))
        << capture.text();
    // These buffers are single heap arrays, not trees, and are released as such.
    JIXOsapiHeap_freeArray(small);
    JIXOsapiHeap_freeArray(empty);
    // 5 octets are less than the 6 that kind word and body length need.
    EXPECT_EQ(JIXCdrTypeCode_create_stream(5), nullptr);
}

TEST(TypeCodeTest, DeserializeRefusals)
{
    TcTestPtr p = makePoint();
    // The big-endian form makes the reader change the stream's swap setting, so the checks on
    // swapAfter show that it is put back.
    std::vector<char> bytes = tcTestSerialize(p.get(), true);
    int savedMask = 0;
    int savedSub = 0;
    JIXCdrLog_getBitmaps(&savedSub, &savedMask);
    // The refusals are recognized by their log text, so the type code submodule and its warnings
    // must be switched on. The saved masks are restored at the end for the other tests.
    JIXCdrLog_setBitmaps(savedSub | JIX_CDR_SUBMODULE_MASK_TYPECODE,
                         JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN);
    JIXCdrTypeCode *out = nullptr;
    int32_t swapAfter = -1;
    {
        LogCapture capture;
        // The type code takes 42 octets and the pool's buffers hold 40.
        PoolHolder small(40);
        EXPECT_EQ(deserializeFrom(bytes, small.pool, &out, &swapAfter, 0), 0);
        EXPECT_EQ(swapAfter, 0);
        EXPECT_TRUE(capture.contains(
            "JIXCdrTypeCode_deserializeTypeCode:unmatched type code"))
            << capture.text();
        capture.clear();
        // A missing pool is reported like a pool whose buffers are too small.
        EXPECT_EQ(deserializeFrom(bytes, nullptr, &out), 0);
        EXPECT_TRUE(capture.contains("unmatched type code"));
    }
    {
        LogCapture capture;
        PoolHolder one(64, 1);
        // The pool may grow to one buffer, and this takes it, so the size fits and the failure
        // comes from the pool being exhausted.
        void *held = REDAFastBufferPool_getBuffer(one.pool);
        EXPECT_EQ(deserializeFrom(bytes, one.pool, &out), 0);
        EXPECT_TRUE(capture.contains("!running out of resources"))
            << capture.text();
        REDAFastBufferPool_returnBuffer(one.pool, held);
    }
    /* The whole type code must lie in the stream, not only its header. */
    {
        LogCapture capture;
        PoolHolder pool;
        // One octet is missing at the end. The header is intact and still states a body of 36.
        std::vector<char> cut(bytes.begin(), bytes.end() - 1);
        // This time the caller's setting is 1 and has to be 1 again afterwards; the first case did
        // the same with 0.
        EXPECT_EQ(deserializeFrom(cut, pool.pool, &out, &swapAfter, 1), 0);
        EXPECT_EQ(swapAfter, 1);
        EXPECT_TRUE(capture.contains("type code exceeds the stream"))
            << capture.text();
    }
    /* Malformed type codes, each refused with its reason. */
    std::vector<char> le = tcTestSerialize(p.get());
    const struct {
        const char *name;
        // Offsets in the 42-octet form: 0x14 element length, 0x18 name length, 0x1d the NUL after
        // "x", 0x27 the nested word's octet with bit 31, 0x28 nested body length. For example 0x30
        // at 0x14 makes the element run from 22 to 70, and 2 at 0x28 makes the nested body end at
        // 44.
        std::function<void(std::vector<char> &)> damage;
        const char *message;
    } cases[] = {
        {"member element longer than the body",
         [](std::vector<char> &b) { b[0x14] = 0x30; },
         "invalid type code: length exceeds its parent"},
        {"nested body longer than the element",
         [](std::vector<char> &b) { b[0x28] = 2; },
         "invalid type code: length exceeds its parent"},
        {"name count past the element",
         [](std::vector<char> &b) { b[0x18] = 0x40; },
         "invalid type code: name outside its parent"},
        {"name without its NUL",
         [](std::vector<char> &b) { b[0x1d] = 'y'; },
         "invalid type code: name without its NUL"},
        {"empty name", [](std::vector<char> &b) { b[0x18] = 0; },
         "invalid type code: name without its NUL"},
        {"nested kind word not serialized",
         [](std::vector<char> &b) { b[0x27] = 0; },
         "invalid type code: kind word not of the serialized form"},
    };
    for (const auto &c : cases) {
        // Each case damages its own copy, so one fault cannot hide behind another.
        std::vector<char> damaged = le;
        c.damage(damaged);
        LogCapture capture;
        PoolHolder pool;
        EXPECT_EQ(deserializeFrom(damaged, pool.pool, &out), 0) << c.name;
        EXPECT_TRUE(capture.contains(c.message)) << c.name << ": "
                                                 << capture.text();
    }
    JIXCdrLog_setBitmaps(savedSub, savedMask);
}

TEST(TypeCodeTest, DeserializeCopiesFromTheAlignedStart)
{
    TcTestPtr p = makePoint();
    const std::vector<char> tc = tcTestSerialize(p.get());
    std::vector<char> bytes(4, 0x7f);
    bytes.insert(bytes.end(), tc.begin(), tc.end());
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, bytes.data(), static_cast<int>(bytes.size()));
    // The position 2 is not a multiple of 4, so the reader has to move up to 4, where the type
    // code begins.
    s.position += 2;
    PoolHolder pool;
    JIXCdrTypeCode *out = nullptr;
    ASSERT_EQ(JIXCdrTypeCode_deserialize(nullptr, &out, &s, pool.pool), 1);
    EXPECT_EQ(std::memcmp(out, tc.data(), tc.size()), 0);
    // The stream is left 6 octets into the type code, at 10 of 46. The body has been copied, but
    // the position is not moved past it.
    EXPECT_EQ(s.position - s.buffer, 4 + 6); /* just after the body length */
    /* The junk before the start is left as it was. */
    EXPECT_EQ(bytes[2], 0x7f);
    REDAFastBufferPool_returnBuffer(pool.pool, out);

    /* A value type without a base travels with a null-kind base. */
    TcTestPtr v = makeValueLikePoint(nullptr);
    const std::vector<char> vb = tcTestSerialize(v.get());
    uint32_t kind = 99;
    const JIXCdrTypeCode *base =
        JIXCdrTypeCode_get_concrete_base_type(tcTestView(vb));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(JIXCdrTypeCode_get_kindFunc(base, &kind), 1);
    EXPECT_EQ(kind, JIX_CDR_TK_NULL);
    // Kind word and body length alone, 4 + 2, with a body length of 0.
    EXPECT_EQ(JIXCdrTypeCode_get_stream_length(base), 6);
}

TEST(TypeCodeTest, DeserializeTakesTheLargestBodyIntoALargeBuffer)
{
    /* A short with a 65,535-octet body: 65,541 octets in all, more than a
     * stored buffer's marker can state, but it fits a 70,000-octet buffer. */
    std::vector<char> bytes(65541, 0);
    const uint32_t word = 0x80000001u;
    const uint16_t body = 0xffff;
    std::memcpy(bytes.data(), &word, 4);
    // 0xffff reads the same in both byte orders, so the word above alone fixes the order.
    std::memcpy(bytes.data() + 4, &body, 2);
    PoolHolder pool(70000);
    JIXCdrTypeCode *out = nullptr;
    // A body longer than its kind needs is accepted and copied whole.
    ASSERT_EQ(deserializeFrom(bytes, pool.pool, &out), 1);
    // The length is computed from the header, 6 + 65,535.
    EXPECT_EQ(JIXCdrTypeCode_get_stream_length(out), 65541);
    EXPECT_EQ(std::memcmp(out, bytes.data(), bytes.size()), 0);
    REDAFastBufferPool_returnBuffer(pool.pool, out);
}

TEST(TypeCodeTest, ValidationBoundsDepthAndDefaultIndex)
{
    /* 70 nested sequences of long: the record serializes, the serialized
     * form is refused past 64 levels. */
    JIXCdrTypeCode *tc = tcTestBounded(JIX_CDR_TK_SEQUENCE, 1, &JIXCdr_g_tc_long);
    // Each new sequence takes the previous one as its content, so deep owns all 71 of them.
    for (int i = 0; i < 70; ++i) {
        tc = tcTestBounded(JIX_CDR_TK_SEQUENCE, 1, tc);
    }
    TcTestPtr deep(tc);
    std::vector<char> bytes = tcTestSerialize(deep.get());
    ASSERT_FALSE(bytes.empty());
    const char *reason = nullptr;
    EXPECT_EQ(JIXCdrTypeCode_validate(tcTestView(bytes),
                                      static_cast<int32_t>(bytes.size()),
                                      &reason),
              0);
    EXPECT_STREQ(reason, "nesting too deep");

    TcTestPtr u = makeUnion();
    // The members sit at positions 0 to 2, so 3 is the first index out of range. The writer does
    // not check it; validation does.
    u->defaultIndex = 3;
    std::vector<char> ub = tcTestSerialize(u.get());
    EXPECT_EQ(JIXCdrTypeCode_validate(tcTestView(ub),
                                      static_cast<int32_t>(ub.size()), &reason),
              0);
    EXPECT_STREQ(reason, "default index not below the member count");
    // With 5 octets not even the header is complete, and that is reported before the index is
    // looked at.
    EXPECT_EQ(JIXCdrTypeCode_validate(tcTestView(ub), 5, &reason), 0);
    EXPECT_STREQ(reason, "type code cut short");
}

TEST(TypeCodeTest, ValidationRefusesKindWordsWithUndefinedBits)
{
    /* A kind word may carry bit 31, a kind below 128 and the extensibility
     * bits; any other bit set is refused, at the top and when nested (the
     * member type of P sits at offset 0x24), in both byte orders. */
    const struct {
        uint32_t word; /* kind word as read, bit 31 included */
        bool valid;
    } cases[] = {
        {0x8000000au, true},  {0x8000200au, true},  {0x8000400au, true},
        {0x8000600au, true},  {0xff00000au, false}, {0xffff007fu, false},
        {0x8001000au, false}, {0x8000010au, false}, {0x8000800au, false},
        {0x8000100au, false}, {0x4000000au, false},
    };
    TcTestPtr p = makePoint();
    for (const auto &c : cases) {
        for (bool big : {false, true}) {
            for (size_t offset : {size_t{0}, size_t{0x24}}) {
                std::vector<char> bytes = tcTestSerialize(p.get(), big);
                ASSERT_EQ(bytes.size(), 42u);
                uint32_t word = c.word;
                // At 0x24 lies the type of member x, a long. The low octet is replaced by that
                // kind and the other bits are kept, so 0x8001000a becomes 0x80010002 and the bit
                // under test is still there.
                if (offset != 0) word = (word & ~0xffu) | JIX_CDR_TK_LONG;
                // In the big-endian form the word has to lie reversed in memory for the reader to
                // see the value from the table.
                if (big) word = __builtin_bswap32(word);
                std::memcpy(bytes.data() + offset, &word, 4);
                char name[64];
                std::snprintf(name, sizeof name, "%08x %s at %zu", c.word,
                              big ? "BE" : "LE", offset);
                SCOPED_TRACE(name);
                const char *reason = nullptr;
                const int ok = JIXCdrTypeCode_validate(
                    tcTestView(bytes), static_cast<int32_t>(bytes.size()),
                    &reason);
                /* Bit 31 clear at the top is not the serialized form at
                 * all; nested it is refused by the same mask. */
                EXPECT_EQ(ok, c.valid ? 1 : 0);
                // A word without bit 31 is refused too, but the reason may differ with its place,
                // so the text is checked for the other words only.
                if (!c.valid && (c.word & JIX_CDR_TK_FLAG_SERIALIZED) != 0) {
                    EXPECT_STREQ(reason, "kind word with undefined bits set");
                }
            }
        }
    }
}

/* ------------------------------------------------------------------------
 * Decisions and comparisons */

TEST(TypeCodeTest, SerializabilityTable)
{
    const struct {
        const char *name;
        std::function<JIXCdrTypeCode *()> make;
        // This is the answer, not the success of the call: the call returns 1 in all these cases,
        // and 0 here means a type that was examined and found not serializable.
        int expected;
    } cases[] = {
        {"empty struct", [] { return tcTestNew(JIX_CDR_TK_STRUCT, "E"); }, 1},
        {"mutable struct",
         [] {
             JIXCdrTypeCode *s = makePoint().release();
             s->kind |= JIX_CDR_TK_FLAG_MUTABLE;
             return s;
         },
         0},
        {"optional member",
         [] {
             JIXCdrTypeCode *s = makePoint().release();
             // A single optional member is enough to make the whole struct not serializable.
             s->members[0].flags = JIX_CDR_TYPECODE_MEMBER_OPTIONAL;
             return s;
         },
         0},
        {"ids 0, 1, 3",
         [] {
             JIXCdrTypeCode *s = tcTestNew(JIX_CDR_TK_STRUCT, "G");
             // After 0 and 1 the next id would have to be 2; the gap decides the answer, not the
             // number of members.
             for (uint32_t id : {0u, 1u, 3u}) {
                 tcTestAddMember(s, "m", &JIXCdr_g_tc_long, id);
             }
             return s;
         },
         0},
        {"union ids 1, 2", [] { return makeUnion().release(); }, 1},
        {"value after a base ending at 4",
         [] {
             JIXCdrTypeCode *v = makeValue().release();
             // The base hangs on the value as its content and is const there. The cast allows this
             // test to extend the tree it has just built.
             JIXCdrTypeCode *base = const_cast<JIXCdrTypeCode *>(v->contentType);
             tcTestAddMember(base, "c3", &JIXCdr_g_tc_long, 3);
             tcTestAddMember(base, "c4", &JIXCdr_g_tc_long, 4);
             // With c3 and c4 the base ends at id 4, so Derived's two members must continue with 5
             // and 6 in place of 3 and 4.
             v->members[0].representation.id = 5;
             v->members[1].representation.id = 6;
             return v;
         },
         1},
        {"sequence of a mutable struct",
         [] {
             JIXCdrTypeCode *s = makePoint().release();
             // The sequence itself has nothing against it; the answer has to come from its element
             // type.
             s->kind |= JIX_CDR_TK_FLAG_MUTABLE;
             return tcTestBounded(JIX_CDR_TK_SEQUENCE, 4, s);
         },
         0},
        {"alias of keyed", [] { return makeAlias().release(); }, 1},
        {"value with an empty base",
         [] {
             JIXCdrTypeCode *base =
                 tcTestNew(JIX_CDR_TK_VALUE, "B", &JIXCdr_g_tc_null);
             JIXCdrTypeCode *v = tcTestNew(JIX_CDR_TK_VALUE, "V", base);
             // An empty base uses up no ids, so the value's own members start at 0.
             tcTestAddMember(v, "a", &JIXCdr_g_tc_long, 0);
             return v;
         },
         1},
    };
    for (const auto &c : cases) {
        TcTestPtr tc(c.make());
        int serializable = -1;
        EXPECT_EQ(JIXCdrTypeCode_is_serializable(tc.get(), &serializable), 1)
            << c.name;
        EXPECT_EQ(serializable, c.expected) << c.name;
    }
    /* An alias without its aliased type cannot be decided. */
    TcTestPtr broken(tcTestNew(JIX_CDR_TK_ALIAS, "A"));
    int serializable = -1;
    EXPECT_EQ(JIXCdrTypeCode_is_serializable(broken.get(), &serializable), 0);
    // Even when the call fails the output is set to 0, replacing the -1.
    EXPECT_EQ(serializable, 0);
}

/* A struct equal to a value type whose base is a null-kind type code. */
TcTestPtr makeValueLikePoint(const JIXCdrTypeCode *base)
{
    // Name, member name, type and id match makePoint, so the two differ in kind and base alone.
    JIXCdrTypeCode *v = tcTestNew(JIX_CDR_TK_VALUE, "P", base);
    tcTestAddMember(v, "x", &JIXCdr_g_tc_long, 0);
    return TcTestPtr(v);
}

TEST(TypeCodeTest, EqualityTable)
{
    // kFails means that the comparison itself returns 0, as opposed to a comparison that succeeds
    // and finds a difference.
    enum { kEqual, kUnequal, kFails };
    const struct {
        const char *name;
        std::function<JIXCdrTypeCode *()> a;
        std::function<JIXCdrTypeCode *()> b;
        int expected;
        bool serializeB; /* compare a record with b's serialized form */
    } cases[] = {
        {"struct and value type",
         [] { return makePoint().release(); },
         [] { return makeValueLikePoint(&JIXCdr_g_tc_null).release(); },
         kEqual, false},
        {"struct and serialized value type",
         [] { return makePoint().release(); },
         [] { return makeValueLikePoint(&JIXCdr_g_tc_null).release(); },
         kEqual, true},
        {"value type without base pointer",
         [] { return makePoint().release(); },
         [] { return makeValueLikePoint(nullptr).release(); }, kFails, false},
        {"arrays differing in the second dimension",
         [] { return tcTestArray(&JIXCdr_g_tc_long, {2, 3}); },
         [] { return tcTestArray(&JIXCdr_g_tc_long, {2, 4}); }, kUnequal,
         true},
        {"arrays without dimensions",
         [] { return tcTestArray(&JIXCdr_g_tc_long, {}); },
         [] { return tcTestArray(&JIXCdr_g_tc_long, {}); }, kFails, false},
        {"different member names",
         [] { return makePoint().release(); },
         [] {
             JIXCdrTypeCode *p = makePoint().release();
             // The name is changed in place to another of the same length, so the difference lies
             // in the characters and not in the size.
             p->members[0].name[0] = 'y';
             return p;
         },
         kUnequal, true},
        {"different extensibility",
         [] { return makePoint().release(); },
         [] {
             JIXCdrTypeCode *p = makePoint().release();
             p->kind |= JIX_CDR_TK_FLAG_FINAL;
             return p;
         },
         kUnequal, true},
        {"different union labels",
         [] { return makeUnion().release(); },
         [] {
             JIXCdrTypeCode *u = makeUnion().release();
             // Member b has the labels 1 and 2; the second becomes 7, so the first label and the
             // label count still agree.
             u->members[1].labels[1] = 7;
             return u;
         },
         kUnequal, true},
        {"different enum ordinals",
         [] { return makeEnum().release(); },
         [] {
             JIXCdrTypeCode *e = makeEnum().release();
             e->members[1].ordinal = 9;
             return e;
         },
         kUnequal, true},
        {"different sequence bound",
         [] { return tcTestBounded(JIX_CDR_TK_SEQUENCE, 3, &JIXCdr_g_tc_long); },
         [] { return tcTestBounded(JIX_CDR_TK_SEQUENCE, 4, &JIXCdr_g_tc_long); },
         kUnequal, true},
        {"alias pointer flag",
         [] { return makeAlias().release(); },
         [] {
             JIXCdrTypeCode *a = makeAlias().release();
             a->isPointer = false;
             return a;
         },
         kUnequal, true},
        {"key flag",
         [] { return makeKeyed().release(); },
         [] {
             JIXCdrTypeCode *k = makeKeyed().release();
             // Key becomes required while type and id stay the same, which isolates the flag.
             k->members[0].flags = JIX_CDR_TYPECODE_MEMBER_REQUIRED;
             return k;
         },
         kUnequal, true},
        {"string and long", [] { return tcTestBounded(JIX_CDR_TK_STRING, 3); },
         [] { return const_cast<JIXCdrTypeCode *>(&JIXCdr_g_tc_long); }, kUnequal, false},
    };
    for (const auto &c : cases) {
        TcTestPtr a(c.a());
        TcTestPtr b(c.b());
        std::vector<char> bytes;
        // other may point into bytes, which is why bytes is declared outside the branch and lives
        // until the comparison is done.
        const JIXCdrTypeCode *other = b.get();
        if (c.serializeB) {
            bytes = tcTestSerialize(b.get());
            ASSERT_FALSE(bytes.empty()) << c.name;
            other = tcTestView(bytes);
        }
        // The start value true makes sure that a failing or unequal comparison really sets the
        // output to false.
        bool equal = true;
        const int ok = JIXCdrTypeCode_equal(a.get(), other, &equal);
        EXPECT_EQ(ok, c.expected == kFails ? 0 : 1) << c.name;
        // A failed call must leave false as well, so a caller that ignores the return value does
        // not take the types for equal.
        EXPECT_EQ(equal, c.expected == kEqual) << c.name;
    }
    /* Sparse representations compare one by one. */
    TcTestPtr s1 = makeSparse();
    TcTestPtr s2 = makeSparse();
    bool equal = false;
    EXPECT_EQ(JIXCdrTypeCode_equal(s1.get(), s2.get(), &equal), 1);
    EXPECT_TRUE(equal);
    // The value was 4. Only the second representation of member b changes, so a comparison that
    // stops at the first one would miss it.
    s2->members[1].representations[1].bitfieldBits = 5;
    // The two indexes pick member 1 and its representation 1.
    EXPECT_EQ(JIXCdrTypeCode_equal_representation(s1.get(), s2.get(), 1, 1,
                                                  &equal),
              1);
    EXPECT_FALSE(equal);
    EXPECT_EQ(JIXCdrTypeCode_equal(s1.get(), s2.get(), &equal), 1);
    EXPECT_FALSE(equal);
    freeSparse(s1.get());
    freeSparse(s2.get());
}

TEST(TypeCodeTest, InheritanceInBothForms)
{
    TcTestPtr nested = makeNested();
    TcTestPtr point = makePoint();
    // The null-kind base must not be counted as inheritance.
    TcTestPtr plainValue = makeValueLikePoint(&JIXCdr_g_tc_null);
    const struct {
        const char *name;
        const JIXCdrTypeCode *tc;
        int expected;
    } cases[] = {
        {"value with a base inside a struct", nested.get(), 1},
        {"struct of primitives", point.get(), 0},
        {"value without a base", plainValue.get(), 0},
    };
    for (const auto &c : cases) {
        std::vector<char> bytes = tcTestSerialize(c.tc);
        // Record and view share one expected answer.
        for (const JIXCdrTypeCode *tc : {c.tc, tcTestView(bytes)}) {
            int uses = -1;
            EXPECT_EQ(JIXCdrTypeCodeUtils_type_uses_inheritance(tc, &uses), 1)
                << c.name;
            EXPECT_EQ(uses, c.expected) << c.name;
        }
    }
    TcTestPtr broken(tcTestNew(JIX_CDR_TK_STRUCT, "B"));
    // A member without a type cannot be searched, so the result is a failure and not "no
    // inheritance".
    tcTestAddMember(broken.get(), "m", nullptr, 0);
    LogCapture capture;
    int uses = -1;
    EXPECT_EQ(JIXCdrTypeCodeUtils_type_uses_inheritance(broken.get(), &uses), 0);
    EXPECT_TRUE(capture.contains(
        "JIXCdrTypeCodeUtils_type_uses_inheritance:!get member type"))
        << capture.text();
}

/* ------------------------------------------------------------------------
 * Printing */

std::string printed(const LogCapture &capture)
{
    std::string all;
    // Output is joined before comparing, so the tests depend on the text and not on how the
    // printer splits it into log calls.
    for (const std::string &s : capture.debugLines()) all += s;
    return all;
}

TEST(TypeCodeTest, PrintsIdl)
{
    TcTestPtr s(tcTestNew(JIX_CDR_TK_STRUCT, "S"));
    tcTestAddMember(s.get(), "k", &JIXCdr_g_tc_long, 0)->flags =
        JIX_CDR_TYPECODE_MEMBER_KEY;
    tcTestAddMember(s.get(), "o", &JIXCdr_g_tc_long, 1)->flags =
        JIX_CDR_TYPECODE_MEMBER_OPTIONAL;
    TcTestPtr seq(tcTestBounded(JIX_CDR_TK_SEQUENCE, 10,
                                tcTestBounded(JIX_CDR_TK_STRING, 5)));
    TcTestPtr grid(tcTestArray(&JIXCdr_g_tc_long, {2, 3}));
    TcTestPtr keyed = makeKeyed();
    TcTestPtr u = makeUnion();
    TcTestPtr e = makeEnum();
    TcTestPtr v = makeValue();
    TcTestPtr a = makeAlias();
    TcTestPtr sp = makeSparse();
    const struct {
        const char *name;
        const JIXCdrTypeCode *tc;
        // One step of indent is three spaces. It applies to whole declarations; a bare type such
        // as the primitive below is printed without it, even with an indent of 2.
        int indent;
        const char *text;
    } cases[] = {
        {"struct with key and optional", s.get(), 0,
         "struct S {\n"
         "   long k; //@key\n"
         "   //@ID 0\n"
         "   long o;\n"
         "   //@ID 1\n"
         "   //@Optional\n"
         "}; //@Extensibility EXTENSIBLE_EXTENSIBILITY\n"},
        {"sequence of strings", seq.get(), 0, "sequence<string<5>,10>"},
        {"two-dimensional array", grid.get(), 0, "long[2][3]"},
        {"final struct", keyed.get(), 1,
         "   struct Keyed {\n"
         "      long id; //@key\n"
         "      //@ID 0\n"
         "      string<8> label;\n"
         "      //@ID 1\n"
         "      sequence<double,5> values;\n"
         "      //@ID 2\n"
         "      short[2][3] grid;\n"
         "      //@ID 3\n"
         "      octet * next;\n"
         "      //@ID 4\n"
         "      unsigned short bits : 3;\n"
         "      //@ID 5\n"
         "   }; //@Extensibility FINAL_EXTENSIBILITY\n"},
        {"union", u.get(), 0,
         "union U switch(long) {\n"
         "   case 0:\n"
         "      long a; //@ID 1\n"
         "   case 1:\n"
         "   case 2:\n"
         "      string<5> b; //@ID 2\n"
         "   default:\n"
         "      octet c; //@ID 3\n"
         "}; //@Extensibility EXTENSIBLE_EXTENSIBILITY\n"},
        {"enum", e.get(), 0,
         "enum Color {\n"
         "   RED = 7,\n"
         "   GREEN = 8,\n"
         "}; //@Extensibility EXTENSIBLE_EXTENSIBILITY\n"},
        {"value", v.get(), 0,
         "truncatable struct Derived : Base {\n"
         "   private float d;\n"
         "   //@ID 3\n"
         "   public Color e;\n"
         "   //@ID 4\n"
         "}; //@Extensibility EXTENSIBLE_EXTENSIBILITY\n"},
        {"alias", a.get(), 0, "typedef Keyed * KeyedAlias;\n"},
        {"sparse", sp.get(), 0,
         "sparse struct Sp {\n"
         "   public a:  //@key\n"
         "      10 = long;\n"
         "   private b: \n"
         "      20 = short,\n"
         "      21 = char *;\n"
         "}; //@Extensibility MUTABLE_EXTENSIBILITY\n"},
        {"primitive", &JIXCdr_g_tc_ulonglong, 2, "unsigned long long"},
    };
    for (const auto &c : cases) {
        std::vector<char> bytes = tcTestSerialize(c.tc);
        for (const JIXCdrTypeCode *tc : {c.tc, tcTestView(bytes)}) {
            // The record prints "@Optional" and the view does not, so the same text cannot serve
            // both.
            if (tc == tcTestView(bytes) && std::string(c.name) == "struct with key and optional") {
                continue; /* optional members are not carried */
            }
            // A new capture for each print keeps the text of the previous form out of the
            // comparison.
            LogCapture capture;
            EXPECT_EQ(JIXCdrTypeCode_print_IDL(tc, c.indent), 1) << c.name;
            EXPECT_EQ(printed(capture), c.text) << c.name;
        }
    }
    // The table still refers to the sparse type, so its arrays are freed after the loop.
    freeSparse(sp.get());
    LogCapture capture;
    EXPECT_EQ(JIXCdrTypeCode_printType_IDLI(nullptr), 0);
    TcTestPtr none(tcTestArray(&JIXCdr_g_tc_long, {}));
    // An array without dimensions cannot be printed, though its default sample can be written.
    EXPECT_EQ(JIXCdrTypeCode_printType_IDLI(none.get()), 0);
}

/* ------------------------------------------------------------------------
 * Member walks */

TEST(TypeCodeTest, MemberWalkAnswersAsAFreshNavigationInAnyOrder)
{
    /* Inside a walk, member accessors resume from the last member reached;
     * forward, backward and interleaved orders over two type codes must
     * give what a walk from the first member gives. */
    TcTestPtr nested = makeNested();
    TcTestPtr sparse = makeSparse();
    const std::vector<char> a = tcTestSerialize(nested.get());
    const std::vector<char> b = tcTestSerialize(sparse.get(), true);
    // From here on the views read from the two vectors, so the record's extra arrays are no longer
    // needed.
    freeSparse(sparse.get());
    // The two type codes have different byte orders, so resuming in the wrong one would also read
    // its numbers wrongly.
    const JIXCdrTypeCode *tcs[2] = {tcTestView(a), tcTestView(b)};
    uint32_t counts[2] = {0, 0};
    std::vector<std::string> expected[2];
    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(JIXCdrTypeCode_get_member_countFunc(tcs[t], &counts[t]), 1);
        for (uint32_t i = 0; i < counts[t]; ++i) {
            // The reference is taken before a walk exists, so it comes from plain navigation.
            expected[t].push_back(dumpMember(tcs[t], i, 0));
        }
    }
    // The pairs are type code and member. They contain steps forward and back, repeats such as
    // member 2 of type 0 around a visit to type 1, and returns to the first member.
    const std::vector<std::pair<int, uint32_t>> order = {
        {0, 0}, {0, 3}, {1, 1}, {0, 5}, {0, 2}, {1, 0}, {0, 2},
        {0, 4}, {1, 1}, {0, 0}, {0, 5}, {1, 0}, {0, 1},
    };
    // The accessors take no walk argument: the presence of this object puts them in a walk until
    // it leaves its scope.
    JIXCdrTypeCodeMemberWalk walk;
    for (const auto &step : order) {
        const int t = step.first;
        const uint32_t i = step.second;
        ASSERT_LT(i, counts[t]);
        // dumpMember also goes down into the member's own types, so further type codes are
        // navigated between two steps of the list.
        EXPECT_EQ(dumpMember(tcs[t], i, 0), expected[t][i])
            << "type code " << t << " member " << i;
    }
    /* An index past the count fails inside a walk as outside. */
    EXPECT_EQ(JIXCdrTypeCode_get_member_nameFunc(tcs[0], counts[0]), nullptr);
    // The failed request must not spoil the remembered position: member 1 is still found
    // afterwards.
    EXPECT_STREQ(JIXCdrTypeCode_get_member_nameFunc(tcs[0], 1), "ks");
}

TEST(TypeCodeTest, FullWalksOfAMaximalTypeCodeAreLinear)
{
    /* A struct of about 2,700 members fills the 64 KB a body can hold.
     * Reaching each member from the first one cost some 3.6 million element
     * skips per pass; resuming costs one. Equality, IDL printing and a full
     * accessor pass must each finish well inside the time room below,
     * which a quadratic walk exceeds (2.7 s under the sanitizers). */
    const auto build = [](uint32_t n) {
        TcTestPtr tc(tcTestNew(JIX_CDR_TK_STRUCT, "Big"));
        for (uint32_t i = 0; i < n; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "m%u", i);
            tcTestAddMember(tc.get(), name, &JIXCdr_g_tc_long, i);
        }
        return tc;
    };
    /* 1,000 members take 23,982 octets; each further one (a 5-octet name)
     * 24 more, up to the 65,541 octets of the largest body. */
    const uint32_t members = 1000 + (65541 - 23982) / 24;
    TcTestPtr big = build(members);
    const std::vector<char> bytes = tcTestSerialize(big.get());
    ASSERT_TRUE(tcTestSerialize(build(members + 1).get()).empty());
    ASSERT_GT(bytes.size(), 60000u);
    // The copy lies at another address, so equality has to compare the members and cannot answer
    // from identical pointers.
    const std::vector<char> copy = bytes;
    uint32_t count = 0;
    ASSERT_EQ(JIXCdrTypeCode_get_member_countFunc(tcTestView(bytes), &count),
              1);
    ASSERT_GT(count, 2500u);

    const auto start = std::chrono::steady_clock::now();
    bool equal = false;
    EXPECT_EQ(JIXCdrTypeCode_equal(tcTestView(bytes), tcTestView(copy), &equal),
              1);
    EXPECT_TRUE(equal);
    // A record against a serialized form is timed too, since each side is navigated in its own
    // way.
    EXPECT_EQ(JIXCdrTypeCode_equal(big.get(), tcTestView(copy), &equal), 1);
    EXPECT_TRUE(equal);
    {
        LogCapture capture;
        EXPECT_EQ(JIXCdrTypeCode_print_IDL(tcTestView(bytes), 0), 1);
        // A member far into the list shows that the printer reached the later ones and did not
        // stop early.
        EXPECT_NE(printed(capture).find("   long m2500;\n"), std::string::npos);
    }
    {
        // The equality and print calls above run without a walk made here; for single accessor
        // calls in a loop the caller has to provide one.
        JIXCdrTypeCodeMemberWalk walk;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t id = 0;
            ASSERT_EQ(JIXCdrTypeCode_get_representation_id(tcTestView(bytes), i,
                                                           0, &id),
                      1);
            // Struct ids count from 0, so id and index agree and a resume that is off by one is
            // noticed at once.
            ASSERT_EQ(id, i);
            uint32_t kind = 0;
            // Two accessors ask for the same index in turn, so the walk must also serve a repeated
            // index without starting over.
            ASSERT_EQ(JIXCdrTypeCode_get_kindFunc(
                          JIXCdrTypeCode_get_member_typeFunc(tcTestView(bytes),
                                                             i),
                          &kind),
                      1);
            ASSERT_EQ(kind, JIX_CDR_TK_LONG);
        }
    }
    const double seconds = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    EXPECT_LT(seconds, 1.0 * jixtest::timeScale());
}

}  // namespace
