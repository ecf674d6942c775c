/* Member collections: sequences held in order, iteration both ways, key
 * members, lookups, the union view without its discriminator, the shared
 * predicates and their warnings. */
#include "cdr/TypeObjectMember.h"

#include "TypeObjectBuilder.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds small types with TypeObjectBuilder, views their member lists through a collection, and
// checks what iterators, lookups and predicates return. A collection is a list of pointers to
// member sequences plus an interface that knows the sequence type, so structures at different
// inheritance levels can be read as one run of members. The later tests fill a collection from a
// base chain, base-most level first, with slots lent by the caller or allocated when these are too
// few. A collection must be finalized after use, including after a failed fill, and the types it
// refers to must outlive it.
const JIXCdrTypeObjectTypeId kLong = tobPrimitive(JIX_CDR_TYPE_OBJECT_INT_32_TYPE);
constexpr uint16_t KEY = JIX_CDR_TYPE_OBJECT_IS_KEY;

// Takes the iterator by value, so the caller's position does not move. It starts wherever the
// iterator stands and works for key iterators too, since the filtering happens inside next.
std::vector<std::string> namesForward(JIXCdrTypeObjectMemberCollectionIterator it)
{
    std::vector<std::string> names;
    while (JIXCdrTypeObjectMember *m = JIXCdrTypeObjectMemberCollectionIterator_next(&it))
        names.push_back(m->property.name);
    return names;
}

std::vector<std::string> namesBackward(JIXCdrTypeObjectMemberCollection *c)
{
    // Left unset here because getEndIterator fills it in. Previous returns the member before the
    // position, so the walk has to begin behind the last one.
    JIXCdrTypeObjectMemberCollectionIterator it;
    JIXCdrTypeObjectMemberCollection_getEndIterator(c, &it);
    std::vector<std::string> names;
    while (JIXCdrTypeObjectMember *m = JIXCdrTypeObjectMemberCollectionIterator_previous(&it))
        names.push_back(m->property.name);
    return names;
}

/* Three structures whose member lists are held by one collection: {a, b},
 * {} and {c(key), d, b'} where b' reuses b's id 2. */
class CollectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order in which the structures' sequences are added below, and not their ids, decides
        // the order of iteration and lookup.
        s1 = b.addStruct("S1", JIX_CDR_TYPE_OBJECT_IS_MUTABLE, {{"a", 1, kLong}, {"b", 2, kLong}});
        s2 = b.addStruct("S2", JIX_CDR_TYPE_OBJECT_IS_MUTABLE, {});
        s3 = b.addStruct("S3", JIX_CDR_TYPE_OBJECT_IS_MUTABLE,
                         {{"c", 3, kLong, KEY}, {"d", 4, kLong}, {"b2", 2, kLong, KEY}});
        ASSERT_TRUE(b.ok());
        // The slots are lent by the fixture, so they must live as long as the collection and must
        // be numerous enough for the sequences added.
        JIXCdrTypeObjectMemberCollection_createFromLoanedBuffer(
            &c, &JIXCdrTypeObjectStructureType_g_sequenceProxy, slots);
        JIXCdrTypeObjectMemberCollection_addSequence(&c, &b.structure(s1)->member);
        JIXCdrTypeObjectMemberCollection_addSequence(&c, &b.structure(s2)->member);
        JIXCdrTypeObjectMemberCollection_addSequence(&c, &b.structure(s3)->member);
    }
    // Runs before the fixture's fields are destroyed, so the builder's sequences still exist when
    // the collection is finalized.
    void TearDown() override { JIXCdrTypeObjectMemberCollection_finalize(&c); }

    TypeObjectBuilder b;
    JIXCdrTypeObjectTypeId s1, s2, s3;
    void *slots[3] = {};
    JIXCdrTypeObjectMemberCollection c = {};
};

TEST_F(CollectionTest, HoldsNonEmptySequencesInOrderAndIteratesBothWays)
{
    EXPECT_EQ(c.sequence_count, 2) << "the empty level takes no slot";
    // The total is 2 + 0 + 3, counting repeated ids separately.
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_getMemberCount(&c), 5);
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_getKeyMemberCount(&c), 2);
    JIXCdrTypeObjectMemberCollectionIterator it;
    JIXCdrTypeObjectMemberCollection_getIterator(&c, &it);
    EXPECT_EQ(namesForward(it), (std::vector<std::string>{"a", "b", "c", "d", "b2"}));
    // The same iterator variable is simply set up again; nothing has to be released between uses.
    JIXCdrTypeObjectMemberCollection_getKeyIterator(&c, &it);
    EXPECT_EQ(namesForward(it), (std::vector<std::string>{"c", "b2"}));
    EXPECT_EQ(namesBackward(&c), (std::vector<std::string>{"b2", "d", "c", "b", "a"}));

    /* previous then next return the same member; stepping across the
     * sequence boundary both ways keeps the position consistent. */
    JIXCdrTypeObjectMemberCollection_getIterator(&c, &it);
    // There is nothing before the first member, and the failed step leaves the position alone, as
    // the calls below rely on.
    EXPECT_EQ(JIXCdrTypeObjectMemberCollectionIterator_previous(&it), nullptr) << "fresh iterator";
    JIXCdrTypeObjectMemberCollectionIterator_next(&it);
    JIXCdrTypeObjectMemberCollectionIterator_next(&it);
    // After the last member of the first sequence the position is already the start of the second
    // one, (1, 0), and not one past the end of the first, (0, 2). Code that reads these fields
    // must expect that form.
    EXPECT_EQ(it.sequence_index, 1);
    EXPECT_EQ(it.member_index, 0);
    // Stepping back from (1, 0) crosses into the first sequence again and returns b. The next step
    // forward returns b once more, which leaves the position on c.
    EXPECT_STREQ(JIXCdrTypeObjectMemberCollectionIterator_previous(&it)->property.name, "b");
    EXPECT_STREQ(JIXCdrTypeObjectMemberCollectionIterator_next(&it)->property.name, "b");
    // Unlike next, get reads the member at the position without stepping over it.
    EXPECT_STREQ(JIXCdrTypeObjectMemberCollectionIterator_get(&it)->property.name, "c");
}

TEST_F(CollectionTest, LookupsFindTheFirstHitInSequenceOrder)
{
    // Id 2 occurs in S1 as b and in S3 as b2, and the search stops at the first sequence that has
    // it. The later member can still be reached by its name.
    EXPECT_STREQ(JIXCdrTypeObjectMemberCollection_findMemberById(&c, 2)->property.name, "b")
        << "the base level's member wins over a reused id";
    EXPECT_STREQ(JIXCdrTypeObjectMemberCollection_findMemberById(&c, 4)->property.name, "d");
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_findMemberById(&c, 9), nullptr);
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_findMemberByName(&c, "b2")->property.member_id, 2u);
    // Names are compared with regard to case, so B does not find b.
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_findMemberByName(&c, "B"), nullptr);

    // The cursor is the index where the search resumes. It ends one past the hit: c at index 0
    // leaves 1, then d is skipped and b2 at index 2 leaves 3, from where nothing more is found.
    int32_t cursor = 0;
    void *seq = &b.structure(s3)->member;
    const JIXCdrTypeObjectMemberSeqInterface *itf = &JIXCdrTypeObjectStructureType_g_sequenceProxy;
    EXPECT_STREQ(
        JIXCdrTypeObjectMemberSeqInterface_findNextKeyMember(seq, itf, &cursor)->property.name,
        "c");
    EXPECT_EQ(cursor, 1);
    EXPECT_STREQ(
        JIXCdrTypeObjectMemberSeqInterface_findNextKeyMember(seq, itf, &cursor)->property.name,
        "b2");
    EXPECT_EQ(cursor, 3);
    EXPECT_EQ(JIXCdrTypeObjectMemberSeqInterface_findNextKeyMember(seq, itf, &cursor), nullptr);
    EXPECT_EQ(JIXCdrTypeObjectMemberSeqInterface_countKeyMembers(&b.structure(s1)->member, itf), 0);

    // Clear drops the sequences but not the member total, so after it sequence_count tells whether
    // the collection is empty and getMemberCount does not.
    JIXCdrTypeObjectMemberCollection_clear(&c);
    EXPECT_EQ(c.sequence_count, 0);
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_getMemberCount(&c), 5) << "clear keeps the count";
    JIXCdrTypeObjectMemberCollectionIterator it;
    // With no sequences left the end position is also the start, so both directions must return
    // null.
    JIXCdrTypeObjectMemberCollection_getEndIterator(&c, &it);
    EXPECT_EQ(JIXCdrTypeObjectMemberCollectionIterator_previous(&it), nullptr);
    EXPECT_EQ(JIXCdrTypeObjectMemberCollectionIterator_next(&it), nullptr);
}

TEST(TypeObjectMemberCollection, KeyIteratorOverNoKeysAndEmptyCollections)
{
    TypeObjectBuilder b;
    JIXCdrTypeObjectTypeId s = b.addStruct("S", 0, {{"a", 1, kLong}});
    JIXCdrTypeObjectTypeId e = b.addStruct("E", 0, {});
    ASSERT_TRUE(b.ok());
    // Covers two ways of having no keys: one structure has a member that is not a key, and the
    // other has no members at all.
    for (JIXCdrTypeObjectTypeId id : {s, e}) {
        JIXCdrTypeObjectMemberCollection c = {};
        JIXCdrTypeObjectMemberCollection_createFromSingleSequence(
            &c, &JIXCdrTypeObjectStructureType_g_sequenceProxy, &b.structure(id)->member);
        JIXCdrTypeObjectMemberCollectionIterator it;
        JIXCdrTypeObjectMemberCollection_getKeyIterator(&c, &it);
        EXPECT_EQ(JIXCdrTypeObjectMemberCollectionIterator_next(&it), nullptr);
        EXPECT_EQ(JIXCdrTypeObjectMemberCollection_getKeyMemberCount(&c), 0);
        JIXCdrTypeObjectMemberCollection_finalize(&c);
    }
}

TEST(TypeObjectMemberCollection, AllocatedSlotsAndFailedAllocation)
{
    JIXCdrTypeObjectMemberCollection c = {};
    // Finalizing a zero-filled record is allowed, which lets a caller initialise with {} and
    // finalize on every path.
    JIXCdrTypeObjectMemberCollection_finalize(&c); /* zero-filled record */
    ASSERT_EQ(JIXCdrTypeObjectMemberCollection_createAllocatingBuffer(
                  &c, &JIXCdrTypeObjectStructureType_g_sequenceProxy, 11),
              1);
    // Records that the slot array belongs to the collection, so finalize has to free it; lent
    // slots are left to their owner.
    EXPECT_EQ(c.owns_sequences, 1);
    JIXCdrTypeObjectMemberCollection_finalize(&c);
    // The pointer is cleared as well, so the record no longer refers to the freed array.
    EXPECT_EQ(c.sequences, nullptr);

    LogCapture log;
    JIXCdrTypeObjectMemberCollection big = {};
    // A count of -1 serves as a request that cannot be met. The call must return 0 with a message,
    // and the record may still be finalized afterwards.
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_createAllocatingBuffer(
                  &big, &JIXCdrTypeObjectStructureType_g_sequenceProxy, -1),
              0);
    EXPECT_TRUE(
        log.contains("JIXCdrTypeObjectMemberCollection_createAllocatingBuffer:!allocate array"))
        << log.text();
    JIXCdrTypeObjectMemberCollection_finalize(&big);
}

TEST(TypeObjectMemberCollection, UnionViewSkipsTheDiscriminator)
{
    TypeObjectBuilder b;
    // The first member of a union is its discriminator, here d with id 0. The view must leave it
    // out of counting, iteration and lookup, while getDiscriminator still returns it.
    JIXCdrTypeObjectTypeId u = b.addUnion("U", 0,
                                          {{"d", 0, kLong},
                                           {"x", 1, kLong, 0, {1}},
                                           {"y", 2, kLong, JIX_CDR_TYPE_OBJECT_IS_UNION_DEFAULT}});
    JIXCdrTypeObjectTypeId only = b.addUnion("Only", 0, {{"d", 0, kLong}});
    JIXCdrTypeObjectTypeId none = b.addUnion("None", 0, {});
    ASSERT_TRUE(b.ok());

    JIXCdrTypeObjectMemberCollection c = {};
    JIXCdrTypeObjectUnionType_getAllNonDiscriminatorMembers(b.unionType(u), &c);
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_getMemberCount(&c), 2);
    JIXCdrTypeObjectMemberCollectionIterator it;
    JIXCdrTypeObjectMemberCollection_getIterator(&c, &it);
    EXPECT_EQ(namesForward(it), (std::vector<std::string>{"x", "y"}));
    // Walking backwards must stop at x: the hidden discriminator lies just before it in the same
    // sequence.
    EXPECT_EQ(namesBackward(&c), (std::vector<std::string>{"y", "x"}));
    EXPECT_STREQ(JIXCdrTypeObjectUnionType_getDiscriminator(b.unionType(u))->property.name, "d");
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_findMemberById(&c, 0), nullptr)
        << "discriminator hidden";
    // Lookups return the general member type. The cast holds because this collection is laid over
    // a union's sequence, whose elements are union members.
    EXPECT_TRUE(JIXCdrTypeObjectUnionMember_isDefault(static_cast<JIXCdrTypeObjectUnionMember *>(
        JIXCdrTypeObjectMemberCollection_findMemberById(&c, 2))));
    JIXCdrTypeObjectMemberCollection_finalize(&c);

    const struct {
        JIXCdrTypeObjectTypeId id;
        // The count is the sequence length minus one for the discriminator, so a union without
        // members gives -1. Callers have to treat a negative count as empty.
        int32_t count;
    } empties[] = {{only, 0}, {none, -1}};
    for (const auto &e : empties) {
        JIXCdrTypeObjectUnionType_getAllNonDiscriminatorMembers(b.unionType(e.id), &c);
        EXPECT_EQ(JIXCdrTypeObjectMemberCollection_getMemberCount(&c), e.count);
        // The view keeps its one sequence even when it shows no members, unlike addSequence, which
        // skips an empty one.
        EXPECT_EQ(c.sequence_count, 1);
        JIXCdrTypeObjectMemberCollection_getIterator(&c, &it);
        EXPECT_EQ(JIXCdrTypeObjectMemberCollectionIterator_next(&it), nullptr);
        JIXCdrTypeObjectMemberCollection_getEndIterator(&c, &it);
        EXPECT_EQ(JIXCdrTypeObjectMemberCollectionIterator_previous(&it), nullptr);
        // The same record is filled again on the next pass, so it has to be finalized before that.
        JIXCdrTypeObjectMemberCollection_finalize(&c);
    }
}

TEST(TypeObjectMemberPredicates, ExtensibilityKinds)
{
    // The mismatch is reported as a warning, so warnings have to be enabled for the log checks
    // below.
    WarningsOn on;
    JIXCdrTypeObjectType fin = {}, mut = {}, ext = {}, extNested = {};
    fin.property.flag = JIX_CDR_TYPE_OBJECT_IS_FINAL;
    mut.property.flag = JIX_CDR_TYPE_OBJECT_IS_MUTABLE;
    extNested.property.flag = JIX_CDR_TYPE_OBJECT_IS_NESTED;
    EXPECT_TRUE(JIXCdrTypeObjectType_isFinal(&fin));
    EXPECT_TRUE(JIXCdrTypeObjectType_isMutable(&mut));
    // A type is extensible when neither the final nor the mutable flag is set; there is no flag
    // for it among those used here. The nested flag on extNested therefore does not change its
    // kind.
    EXPECT_EQ(JIXCdrTypeObjectType_isExtensible(&ext), 1);
    EXPECT_EQ(JIXCdrTypeObjectType_isExtensible(&mut), 0);
    LogCapture log;
    EXPECT_EQ(JIXCdrTypeObjectType_sameExtensibilityKind(&ext, &extNested), 1);
    // Equal kinds must give no message at all, so that the log holds reasons for refusals alone.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(JIXCdrTypeObjectType_sameExtensibilityKind(&fin, &mut), 0);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "JIXCdrTypeObjectType_sameExtensibilityKind:types are not assignable: "
                  "types have different extensibility kind\n"}));
}

TEST(TypeObjectMemberPredicates, AssignablePropertyReasons)
{
    WarningsOn on;
    TypeObjectBuilder b;
    // The structure is just storage for four members to compare in pairs. Names and ids are
    // repeated on purpose, so that each pair differs from the first member in a single respect.
    JIXCdrTypeObjectTypeId s = b.addStruct(
        "S", 0, {{"a", 1, kLong}, {"b", 1, kLong}, {"a", 2, kLong}, {"a", 1, kLong, KEY}});
    ASSERT_TRUE(b.ok());
    JIXCdrTypeObjectMemberSeq *seq = &b.structure(s)->member;
    JIXCdrTypeObjectMember *a1 = JIXCdrTypeObjectMemberSeq_get_reference(seq, 0);
    JIXCdrTypeObjectMember *b1 = JIXCdrTypeObjectMemberSeq_get_reference(seq, 1);
    JIXCdrTypeObjectMember *a2 = JIXCdrTypeObjectMemberSeq_get_reference(seq, 2);
    JIXCdrTypeObjectMember *a1k = JIXCdrTypeObjectMemberSeq_get_reference(seq, 3);
    // Setting the first field lets members with different names pass, while a null property
    // applies the strict comparison by name.
    const JIXCdrTypeObjectAssignabilityProperty ignoreNames = {1, 0};
    const std::string ctx = "JIXCdrTypeObjectMember_equalProperty:";
    const struct {
        JIXCdrTypeObjectMember *a, *b;
        const JIXCdrTypeObjectAssignabilityProperty *property;
        int expected;
        std::string line;
    } cases[] = {
        {a1, a1, nullptr, 1, ""},
        {a1, b1, nullptr, 0, ctx + "types are not assignable: members have different name: a, b\n"},
        {a1, b1, &ignoreNames, 1, ""},
        {a1, a2, nullptr, 0,
         ctx + "members are not assignable: member types have different ID: a (ID=1)\n"},
        {a1, a1k, nullptr, 0,
         ctx + "members are not assignable: member is part of the key in one type but not in the "
               "other one: a (ID=1)\n"},
    };
    for (const auto &c : cases) {
        // The flag may change the messages but not the answer, so each case runs once with logging
        // and once without, where the text must stay empty.
        for (int logFlag : {1, 0}) {
            LogCapture log;
            EXPECT_EQ(JIXCdrTypeObjectMember_assignableProperty(c.a, c.b, logFlag, c.property),
                      c.expected)
                << c.line;
            EXPECT_EQ(log.text(), logFlag ? c.line : "") << c.line;
        }
    }
}

}  // namespace

namespace {

/* A chain of `bases` base structures above a root, each level with one
 * member named after its depth (L0 is the base-most), except the level
 * given as empty. */
JIXCdrTypeObjectTypeId buildChain(TypeObjectBuilder &b, int bases, int emptyLevel = -1)
{
    // Starts with no base and works towards the root, since each structure needs the id of the one
    // it derives from. With bases = 2 it makes S0, then S1 on S0, then S2 on S1, and returns the
    // id of S2.
    JIXCdrTypeObjectTypeId base = tobNoType();
    for (int level = 0; level <= bases; ++level) {
        std::vector<TobMember> members;
        // The default of -1 matches no level, so each level then gets a member. Ids are the level
        // plus one and do not repeat along the chain.
        if (level != emptyLevel)
            members.push_back(
                {"L" + std::to_string(level), static_cast<uint32_t>(level + 1), kLong});
        base = b.addStruct("S" + std::to_string(level), 0, members, base);
    }
    return base;
}

TEST(TypeObjectMemberStructure, ChainsOfNineTenAndElevenLevels)
{
    // Ten slots are lent below. Nine bases plus the root are ten levels and just fit; ten bases
    // make eleven and need an allocated array. In the row with level 4 empty ten sequences would
    // fit, yet owns is still 1, because the choice depends on the number of levels and not on how
    // many have members.
    const struct {
        int bases;
        int emptyLevel;
        int32_t owns;
    } cases[] = {{8, -1, 0}, {9, -1, 0}, {10, -1, 1}, {10, 4, 1}, {0, -1, 0}};
    for (const auto &c : cases) {
        TypeObjectBuilder b;
        JIXCdrTypeObjectTypeId root = buildChain(b, c.bases, c.emptyLevel);
        ASSERT_TRUE(b.ok());
        EXPECT_EQ(JIXCdrTypeObjectStructureType_getBaseClassCount(b.get(), b.structure(root)),
                  c.bases);
        void *slots[JIX_CDR_TYPE_OBJECT_MEMBER_COLLECTION_STACK_SLOTS] = {};
        JIXCdrTypeObjectMemberCollection col = {};
        ASSERT_EQ(JIXCdrTypeObjectStructureType_getAllMembersAlloc(
                      b.structure(root), &col, b.get(), slots,
                      JIX_CDR_TYPE_OBJECT_MEMBER_COLLECTION_STACK_SLOTS),
                  1)
            << c.bases;
        EXPECT_EQ(col.owns_sequences, c.owns) << c.bases;
        // The expected order runs from the base-most level to the root, with the empty level left
        // out.
        std::vector<std::string> expected;
        for (int level = 0; level <= c.bases; ++level)
            if (level != c.emptyLevel) expected.push_back("L" + std::to_string(level));
        // The empty level takes no slot even though it counted when the array was chosen.
        EXPECT_EQ(col.sequence_count, static_cast<int32_t>(expected.size())) << c.bases;
        JIXCdrTypeObjectMemberCollectionIterator it;
        JIXCdrTypeObjectMemberCollection_getIterator(&col, &it);
        EXPECT_EQ(namesForward(it), expected) << c.bases;
        std::vector<std::string> backward(expected.rbegin(), expected.rend());
        EXPECT_EQ(namesBackward(&col), backward) << c.bases;
        JIXCdrTypeObjectMemberCollection_finalize(&col);
    }
}

TEST(TypeObjectMemberStructure, InheritanceErrors)
{
    WarningsOn on;
    TypeObjectBuilder b;
    JIXCdrTypeObjectTypeId e = b.addEnum("E", 0, {{"A", 0}});
    JIXCdrTypeObjectTypeId alias = b.addAlias("Base", b.addStruct("B", 0, {{"b", 1, kLong}}));
    // The first base is an id that no element has, the other two resolve to something that is not
    // a structure: an enumeration and a primitive type.
    const struct {
        JIXCdrTypeObjectTypeId base;
        const char *reason;
    } cases[] = {
        {tobConstructed(JIX_CDR_TYPE_OBJECT_STRUCTURE_TYPE, 4242), "Nonexistent base type id"},
        {e, "Struct base type is not a struct"},
        {kLong, "Struct base type is not a struct"},
    };
    for (const auto &c : cases) {
        JIXCdrTypeObjectTypeId s = b.addStruct("S", 0, {{"x", 9, kLong}}, c.base);
        ASSERT_TRUE(b.ok());
        LogCapture log;
        // An error is reported as -1, because 0 is a valid answer for a structure without a base.
        EXPECT_EQ(JIXCdrTypeObjectStructureType_getBaseClassCount(b.get(), b.structure(s)), -1);
        void *slots[10];
        JIXCdrTypeObjectMemberCollection col = {};
        EXPECT_EQ(JIXCdrTypeObjectStructureType_getAllMembersAlloc(b.structure(s), &col, b.get(),
                                                                   slots, 10),
                  0);
        // A failed fill still has to be followed by finalize, as the caller cannot tell how far it
        // got.
        JIXCdrTypeObjectMemberCollection_finalize(&col);
        const std::string r = std::string(":!") + c.reason + "\n";
        EXPECT_TRUE(log.contains("JIXCdrTypeObjectStructureType_getBaseClassCount" + r))
            << log.text();
        // The reason is logged by both walks, the one that counts levels and the one that collects
        // members, and the outer call adds its own line last.
        EXPECT_TRUE(log.contains("JIXCdrTypeObjectStructureType_getAllMembers" + r)) << log.text();
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back(),
                  "JIXCdrTypeObjectStructureType_getAllMembersAlloc:!get members\n");
    }
    /* A base named through an alias is followed to its structure. */
    JIXCdrTypeObjectTypeId s = b.addStruct("S", 0, {{"x", 9, kLong}}, alias);
    // The alias is not a level of its own: S over the alias of B counts one base.
    EXPECT_EQ(JIXCdrTypeObjectStructureType_getBaseClassCount(b.get(), b.structure(s)), 1);
}

/* A forged chain that loops back on itself (A's base is B, B's is A): every
 * walk stops at the same bound, and no sequence lands past the ten slots of
 * the lent array. */
TEST(TypeObjectMemberStructure, ForgedBaseCycleCannotOverrunTheSlotArray)
{
    WarningsOn on;
    TypeObjectBuilder b;
    // Both ids are fixed in advance, since A has to name B as its base before B has been added.
    // The last argument of addStruct then gives each structure the id the other refers to.
    const JIXCdrTypeObjectTypeId a = tobConstructed(JIX_CDR_TYPE_OBJECT_STRUCTURE_TYPE, 71);
    const JIXCdrTypeObjectTypeId bId = tobConstructed(JIX_CDR_TYPE_OBJECT_STRUCTURE_TYPE, 72);
    b.addStruct("A", 0, {{"a", 1, kLong}}, bId, 71);
    b.addStruct("B", 0, {{"b", 2, kLong}}, a, 72);
    ASSERT_TRUE(b.ok());
    // Four more slots than the collection is told about. They hold a marker, so a write past the
    // tenth slot shows up as a changed value and does not damage other stack data.
    void *slots[JIX_CDR_TYPE_OBJECT_MEMBER_COLLECTION_STACK_SLOTS + 4] = {};
    void *const canary = &slots;
    for (int i = JIX_CDR_TYPE_OBJECT_MEMBER_COLLECTION_STACK_SLOTS; i < 14; ++i) slots[i] = canary;
    LogCapture log;
    EXPECT_EQ(JIXCdrTypeObjectStructureType_getBaseClassCount(b.get(), b.structure(a)), -1);
    JIXCdrTypeObjectMemberCollection col = {};
    EXPECT_EQ(JIXCdrTypeObjectStructureType_getAllMembersAlloc(
                  b.structure(a), &col, b.get(), slots,
                  JIX_CDR_TYPE_OBJECT_MEMBER_COLLECTION_STACK_SLOTS),
              0);
    // The failed walk must leave no sequences behind from the levels it had already passed.
    EXPECT_EQ(col.sequence_count, 0);
    for (int i = JIX_CDR_TYPE_OBJECT_MEMBER_COLLECTION_STACK_SLOTS; i < 14; ++i)
        EXPECT_EQ(slots[i], canary);
    JIXCdrTypeObjectMemberCollection_finalize(&col);
    // The first line comes from the direct call above. The other three show the path of the second
    // call: it counts the levels, fails, still tries to collect into the lent slots, and stops
    // there at the bound as well.
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "JIXCdrTypeObjectStructureType_getBaseClassCount:!Struct inheritance chain is too "
            "long\n",
            "JIXCdrTypeObjectStructureType_getBaseClassCount:!Struct inheritance chain is too "
            "long\n",
            "JIXCdrTypeObjectStructureType_getAllMembers:!Struct inheritance chain is too long\n",
            "JIXCdrTypeObjectStructureType_getAllMembersAlloc:!get members\n"}));
}

/* Checks that structure outer's first non-structure member is first, of
 * the type element firstElement, and its last is last, of a primitive
 * type. */
void expectEndMembers(TypeObjectBuilder &b, JIXCdrTypeObjectTypeId outer, const char *first,
                      JIXCdrTypeObjectTypeLibraryElement *firstElement, const char *last)
{
    // Receives the library element of the found member's type as a second result. It is null for a
    // primitive type, which has no element.
    JIXCdrTypeObjectTypeLibraryElement *element = nullptr;
    JIXCdrTypeObjectMember *m = JIXCdrTypeObjectStructureType_getFirstNonStructMember(
        &element, b.get(), b.structure(outer));
    // A failed assertion leaves just this helper, and the calling test goes on. The check is still
    // needed, because the name is read through m next.
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->property.name, first);
    EXPECT_EQ(element, firstElement);
    m = JIXCdrTypeObjectStructureType_getLastNonStructMember(&element, b.get(), b.structure(outer));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->property.name, last);
    // This shows that the second call resets the output, which still held the element of the first
    // member's type.
    EXPECT_EQ(element, nullptr) << "primitive type";
}

TEST(TypeObjectMemberStructure, FirstAndLastNonStructMembers)
{
    WarningsOn on;
    TypeObjectBuilder b;
    JIXCdrTypeObjectTypeId text = b.addString(8);
    // In2 is nested two levels deep, and both ends must be followed all the way down. The first
    // path is o, mid, deep and the last path is last, end, tail, so neither search may stop at a
    // structure-typed member.
    JIXCdrTypeObjectTypeId innermost =
        b.addStruct("In2", 0, {{"deep", 1, text}, {"tail", 2, kLong}});
    JIXCdrTypeObjectTypeId inner =
        b.addStruct("In1", 0, {{"mid", 1, innermost}, {"end", 2, innermost}});
    JIXCdrTypeObjectTypeId outer = b.addStruct("Out", 0, {{"o", 1, inner}, {"last", 2, inner}});
    JIXCdrTypeObjectTypeId empty = b.addStruct("Empty", 0, {});
    // The member refers to a union id that is not in the library, so its type cannot be looked up
    // and the search has to give up with a message.
    JIXCdrTypeObjectTypeId broken =
        b.addStruct("Broken", 0, {{"x", 1, tobConstructed(JIX_CDR_TYPE_OBJECT_UNION_TYPE, 999)}});
    ASSERT_TRUE(b.ok());
    expectEndMembers(b, outer, "deep", b.find(text), "tail");
    JIXCdrTypeObjectTypeLibraryElement *element = nullptr;
    // A structure without members has no end member. This null is an ordinary result, in contrast
    // to the failed lookup below.
    EXPECT_EQ(JIXCdrTypeObjectStructureType_getFirstNonStructMember(&element, b.get(),
                                                                    b.structure(empty)),
              nullptr);

    LogCapture log;
    EXPECT_EQ(JIXCdrTypeObjectStructureType_getLastNonStructMember(&element, b.get(),
                                                                   b.structure(broken)),
              nullptr);
    EXPECT_TRUE(log.contains("JIXCdrTypeObjectStructureType_getLastNonStructMember:!get type"))
        << log.text();
}

/* A structure-typed member is entered at the first member of its whole
 * inheritance chain (the base-most level with members) and at the last one
 * (the nearest level with members). */
TEST(TypeObjectMemberStructure, FirstAndLastNonStructMembersOfInheritedStructures)
{
    TypeObjectBuilder b;
    JIXCdrTypeObjectTypeId text = b.addString(8);
    // Three levels for the first member: HB holds deep, HM adds nothing and H adds own. Entering H
    // must climb past own and the empty HM to the base-most level, so the result is deep.
    JIXCdrTypeObjectTypeId headBase = b.addStruct("HB", 0, {{"deep", 1, text}});
    JIXCdrTypeObjectTypeId head =
        b.addStruct("H", 0, {{"own", 2, kLong}}, b.addStruct("HM", 0, {}, headBase));
    // The reverse case for the last member: T has no members of its own, so the search moves up to
    // its base TB and finds tail.
    JIXCdrTypeObjectTypeId tail =
        b.addStruct("T", 0, {}, b.addStruct("TB", 0, {{"tail", 1, kLong}}));
    JIXCdrTypeObjectTypeId outer = b.addStruct("Out", 0, {{"h", 1, head}, {"t", 2, tail}});
    ASSERT_TRUE(b.ok());
    expectEndMembers(b, outer, "deep", b.find(text), "tail");
}

}  // namespace
