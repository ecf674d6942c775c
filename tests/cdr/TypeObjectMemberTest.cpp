/* Member collections: sequences held in order, iteration both ways, key
 * members, lookups, the union view without its discriminator, the shared
 * predicates and their warnings. */
#include "cdr/TypeObjectMember.h"

#include "cdr/CdrLog.h"

#include "TypeObjectBuilder.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const JIXCdrTypeObjectTypeId kLong = tobPrimitive(JIX_CDR_TYPE_OBJECT_INT_32_TYPE);
constexpr uint16_t KEY = JIX_CDR_TYPE_OBJECT_IS_KEY;

/* Turns warnings on for the TypeObject submodule while a test runs. */
class WarningsOn {
public:
    WarningsOn() : instr_(JIXCdrLog_g_instrumentationMask), sub_(JIXCdrLog_g_submoduleMask)
    {
        JIXCdrLog_g_instrumentationMask = JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN;
        JIXCdrLog_g_submoduleMask = JIX_CDR_SUBMODULE_MASK_TYPEOBJECT;
    }
    ~WarningsOn()
    {
        JIXCdrLog_g_instrumentationMask = instr_;
        JIXCdrLog_g_submoduleMask = sub_;
    }

private:
    int instr_;
    int sub_;
};

std::vector<std::string> namesForward(JIXCdrTypeObjectMemberCollectionIterator it)
{
    std::vector<std::string> names;
    while (JIXCdrTypeObjectMember *m = JIXCdrTypeObjectMemberCollectionIterator_next(&it))
        names.push_back(m->property.name);
    return names;
}

std::vector<std::string> namesBackward(JIXCdrTypeObjectMemberCollection *c)
{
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
        s1 = b.addStruct("S1", JIX_CDR_TYPE_OBJECT_IS_MUTABLE, {{"a", 1, kLong}, {"b", 2, kLong}});
        s2 = b.addStruct("S2", JIX_CDR_TYPE_OBJECT_IS_MUTABLE, {});
        s3 = b.addStruct("S3", JIX_CDR_TYPE_OBJECT_IS_MUTABLE,
                         {{"c", 3, kLong, KEY}, {"d", 4, kLong}, {"b2", 2, kLong, KEY}});
        ASSERT_TRUE(b.ok());
        JIXCdrTypeObjectMemberCollection_createFromLoanedBuffer(
            &c, &JIXCdrTypeObjectStructureType_g_sequenceProxy, slots);
        JIXCdrTypeObjectMemberCollection_addSequence(&c, &b.structure(s1)->member);
        JIXCdrTypeObjectMemberCollection_addSequence(&c, &b.structure(s2)->member);
        JIXCdrTypeObjectMemberCollection_addSequence(&c, &b.structure(s3)->member);
    }
    void TearDown() override { JIXCdrTypeObjectMemberCollection_finalize(&c); }

    TypeObjectBuilder b;
    JIXCdrTypeObjectTypeId s1, s2, s3;
    void *slots[3] = {};
    JIXCdrTypeObjectMemberCollection c = {};
};

TEST_F(CollectionTest, HoldsNonEmptySequencesInOrderAndIteratesBothWays)
{
    EXPECT_EQ(c.sequence_count, 2) << "the empty level takes no slot";
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_getMemberCount(&c), 5);
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_getKeyMemberCount(&c), 2);
    JIXCdrTypeObjectMemberCollectionIterator it;
    JIXCdrTypeObjectMemberCollection_getIterator(&c, &it);
    EXPECT_EQ(namesForward(it), (std::vector<std::string>{"a", "b", "c", "d", "b2"}));
    JIXCdrTypeObjectMemberCollection_getKeyIterator(&c, &it);
    EXPECT_EQ(namesForward(it), (std::vector<std::string>{"c", "b2"}));
    EXPECT_EQ(namesBackward(&c), (std::vector<std::string>{"b2", "d", "c", "b", "a"}));

    /* previous then next return the same member; stepping across the
     * sequence boundary both ways keeps the position consistent. */
    JIXCdrTypeObjectMemberCollection_getIterator(&c, &it);
    EXPECT_EQ(JIXCdrTypeObjectMemberCollectionIterator_previous(&it), nullptr) << "fresh iterator";
    JIXCdrTypeObjectMemberCollectionIterator_next(&it);
    JIXCdrTypeObjectMemberCollectionIterator_next(&it);
    EXPECT_EQ(it.sequence_index, 1);
    EXPECT_EQ(it.member_index, 0);
    EXPECT_STREQ(JIXCdrTypeObjectMemberCollectionIterator_previous(&it)->property.name, "b");
    EXPECT_STREQ(JIXCdrTypeObjectMemberCollectionIterator_next(&it)->property.name, "b");
    EXPECT_STREQ(JIXCdrTypeObjectMemberCollectionIterator_get(&it)->property.name, "c");
}

TEST_F(CollectionTest, LookupsFindTheFirstHitInSequenceOrder)
{
    EXPECT_STREQ(JIXCdrTypeObjectMemberCollection_findMemberById(&c, 2)->property.name, "b")
        << "the base level's member wins over a reused id";
    EXPECT_STREQ(JIXCdrTypeObjectMemberCollection_findMemberById(&c, 4)->property.name, "d");
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_findMemberById(&c, 9), nullptr);
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_findMemberByName(&c, "b2")->property.member_id, 2u);
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_findMemberByName(&c, "B"), nullptr);

    int32_t cursor = 0;
    void *seq = &b.structure(s3)->member;
    const JIXCdrTypeObjectMemberSeqInterface *itf = &JIXCdrTypeObjectStructureType_g_sequenceProxy;
    EXPECT_STREQ(JIXCdrTypeObjectMemberSeqInterface_findNextKeyMember(seq, itf, &cursor)->property.name, "c");
    EXPECT_EQ(cursor, 1);
    EXPECT_STREQ(JIXCdrTypeObjectMemberSeqInterface_findNextKeyMember(seq, itf, &cursor)->property.name, "b2");
    EXPECT_EQ(cursor, 3);
    EXPECT_EQ(JIXCdrTypeObjectMemberSeqInterface_findNextKeyMember(seq, itf, &cursor), nullptr);
    EXPECT_EQ(JIXCdrTypeObjectMemberSeqInterface_countKeyMembers(&b.structure(s1)->member, itf), 0);

    JIXCdrTypeObjectMemberCollection_clear(&c);
    EXPECT_EQ(c.sequence_count, 0);
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_getMemberCount(&c), 5) << "clear keeps the count";
    JIXCdrTypeObjectMemberCollectionIterator it;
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
    JIXCdrTypeObjectMemberCollection_finalize(&c); /* zero-filled record */
    ASSERT_EQ(JIXCdrTypeObjectMemberCollection_createAllocatingBuffer(
                  &c, &JIXCdrTypeObjectStructureType_g_sequenceProxy, 11), 1);
    EXPECT_EQ(c.owns_sequences, 1);
    JIXCdrTypeObjectMemberCollection_finalize(&c);
    EXPECT_EQ(c.sequences, nullptr);

    LogCapture log;
    JIXCdrTypeObjectMemberCollection big = {};
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_createAllocatingBuffer(
                  &big, &JIXCdrTypeObjectStructureType_g_sequenceProxy, -1), 0);
    EXPECT_TRUE(log.contains("JIXCdrTypeObjectMemberCollection_createAllocatingBuffer:!allocate array"))
        << log.text();
    JIXCdrTypeObjectMemberCollection_finalize(&big);
}

TEST(TypeObjectMemberCollection, UnionViewSkipsTheDiscriminator)
{
    TypeObjectBuilder b;
    JIXCdrTypeObjectTypeId u = b.addUnion(
        "U", 0, {{"d", 0, kLong}, {"x", 1, kLong, 0, {1}}, {"y", 2, kLong, JIX_CDR_TYPE_OBJECT_IS_UNION_DEFAULT}});
    JIXCdrTypeObjectTypeId only = b.addUnion("Only", 0, {{"d", 0, kLong}});
    JIXCdrTypeObjectTypeId none = b.addUnion("None", 0, {});
    ASSERT_TRUE(b.ok());

    JIXCdrTypeObjectMemberCollection c = {};
    JIXCdrTypeObjectUnionType_getAllNonDiscriminatorMembers(b.unionType(u), &c);
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_getMemberCount(&c), 2);
    JIXCdrTypeObjectMemberCollectionIterator it;
    JIXCdrTypeObjectMemberCollection_getIterator(&c, &it);
    EXPECT_EQ(namesForward(it), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(namesBackward(&c), (std::vector<std::string>{"y", "x"}));
    EXPECT_STREQ(JIXCdrTypeObjectUnionType_getDiscriminator(b.unionType(u))->property.name, "d");
    EXPECT_EQ(JIXCdrTypeObjectMemberCollection_findMemberById(&c, 0), nullptr) << "discriminator hidden";
    EXPECT_TRUE(JIXCdrTypeObjectUnionMember_isDefault(
        static_cast<JIXCdrTypeObjectUnionMember *>(JIXCdrTypeObjectMemberCollection_findMemberById(&c, 2))));
    JIXCdrTypeObjectMemberCollection_finalize(&c);

    const struct {
        JIXCdrTypeObjectTypeId id;
        int32_t count;
    } empties[] = {{only, 0}, {none, -1}};
    for (const auto &e : empties) {
        JIXCdrTypeObjectUnionType_getAllNonDiscriminatorMembers(b.unionType(e.id), &c);
        EXPECT_EQ(JIXCdrTypeObjectMemberCollection_getMemberCount(&c), e.count);
        EXPECT_EQ(c.sequence_count, 1);
        JIXCdrTypeObjectMemberCollection_getIterator(&c, &it);
        EXPECT_EQ(JIXCdrTypeObjectMemberCollectionIterator_next(&it), nullptr);
        JIXCdrTypeObjectMemberCollection_getEndIterator(&c, &it);
        EXPECT_EQ(JIXCdrTypeObjectMemberCollectionIterator_previous(&it), nullptr);
        JIXCdrTypeObjectMemberCollection_finalize(&c);
    }
}

TEST(TypeObjectMemberPredicates, ExtensibilityKinds)
{
    WarningsOn on;
    JIXCdrTypeObjectType fin = {}, mut = {}, ext = {}, extNested = {};
    fin.property.flag = JIX_CDR_TYPE_OBJECT_IS_FINAL;
    mut.property.flag = JIX_CDR_TYPE_OBJECT_IS_MUTABLE;
    extNested.property.flag = JIX_CDR_TYPE_OBJECT_IS_NESTED;
    EXPECT_TRUE(JIXCdrTypeObjectType_isFinal(&fin));
    EXPECT_TRUE(JIXCdrTypeObjectType_isMutable(&mut));
    EXPECT_EQ(JIXCdrTypeObjectType_isExtensible(&ext), 1);
    EXPECT_EQ(JIXCdrTypeObjectType_isExtensible(&mut), 0);
    LogCapture log;
    EXPECT_EQ(JIXCdrTypeObjectType_sameExtensibilityKind(&ext, &extNested), 1);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(JIXCdrTypeObjectType_sameExtensibilityKind(&fin, &mut), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "JIXCdrTypeObjectType_sameExtensibilityKind:types are not assignable: "
                               "types have different extensibility kind\n"}));
}

TEST(TypeObjectMemberPredicates, AssignablePropertyReasons)
{
    WarningsOn on;
    TypeObjectBuilder b;
    JIXCdrTypeObjectTypeId s = b.addStruct(
        "S", 0, {{"a", 1, kLong}, {"b", 1, kLong}, {"a", 2, kLong}, {"a", 1, kLong, KEY}});
    ASSERT_TRUE(b.ok());
    JIXCdrTypeObjectMemberSeq *seq = &b.structure(s)->member;
    JIXCdrTypeObjectMember *a1 = JIXCdrTypeObjectMemberSeq_get_reference(seq, 0);
    JIXCdrTypeObjectMember *b1 = JIXCdrTypeObjectMemberSeq_get_reference(seq, 1);
    JIXCdrTypeObjectMember *a2 = JIXCdrTypeObjectMemberSeq_get_reference(seq, 2);
    JIXCdrTypeObjectMember *a1k = JIXCdrTypeObjectMemberSeq_get_reference(seq, 3);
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
        {a1, a2, nullptr, 0, ctx + "members are not assignable: member types have different ID: a (ID=1)\n"},
        {a1, a1k, nullptr, 0,
         ctx + "members are not assignable: member is part of the key in one type but not in the other one: a (ID=1)\n"},
    };
    for (const auto &c : cases) {
        for (int logFlag : {1, 0}) {
            LogCapture log;
            EXPECT_EQ(JIXCdrTypeObjectMember_assignableProperty(c.a, c.b, logFlag, c.property), c.expected)
                << c.line;
            EXPECT_EQ(log.text(), logFlag ? c.line : "") << c.line;
        }
    }
}

}  // namespace
