/*
 * Tests the skiplist against a std::map model: the same inserts, removals, searches and moves run
 * on both, and expectInvariants then compares the links on each level. Allocator owns the node
 * pools a list draws from, so it is declared before the list and the list is finalized first.
 * ScriptedList fixes node levels and counts node traffic, which lets two lists be compared node
 * for node. Later tests inject allocation failures and run one writer against readers without a
 * lock, where removed nodes are held back by epoch before they return to the pool.
 */
#include "datastruct/Skiplist.h"

#include "datastruct/OrderedDataType.h"

#include "support/FailureSweep.h"

#include "support/LogCapture.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

/* A user record: the key words first, as the built-in compares read them. */
struct Record {
    // Four words are as many as the quad compare reads. Tests with one-word keys leave the others
    // zero through aggregate initialization.
    uint32_t key[4];
    uint32_t magic; /* ALIVE while the record may be reachable */
};
constexpr uint32_t ALIVE = 0xA11CE;

/* Checks every invariant of list and that it holds exactly the keys of
 * expected, in order. */
void expectInvariants(const REDASkiplist *list,
                      const std::map<uint32_t, Record *> &expected)
{
    const REDASkiplistNode *head = list->head;
    const int maximumLevel = list->description->maximumLevel;
    // The loops below follow the head's links at each level up to the maximum, so its level is
    // checked first. A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_EQ(head->level, maximumLevel);
    ASSERT_EQ(list->nodeCount, static_cast<int>(expected.size()));
    /* Level 0: order, backward links, last, every map entry. */
    std::vector<const REDASkiplistNode *> nodes;
    // Starting from the head means the first node's backward link is expected to be the head
    // itself, not null.
    const REDASkiplistNode *prev = head;
    auto it = expected.begin();
    for (const REDASkiplistNode *n = REDASkiplist_getFirstNode(list);
         n != nullptr; n = REDASkiplistNode_getNext(n), ++it) {
        // Stops a list longer than the map before the end iterator is dereferenced on the next
        // line.
        ASSERT_NE(it, expected.end());
        ASSERT_EQ(n->userData, it->second);
        ASSERT_EQ(REDASkiplistNode_getBackward(n), prev);
        ASSERT_LE(n->level, maximumLevel);
        ASSERT_GE(n->level, 0);
        nodes.push_back(n);
        prev = n;
    }
    ASSERT_EQ(it, expected.end());
    // An empty list reports null as its last node, although prev still points at the head then.
    ASSERT_EQ(REDASkiplist_getLastNode(list), nodes.empty() ? nullptr : prev);
    /* Every level: exactly the nodes of at least that level, in order. */
    int highest = 0;
    for (int level = 0; level <= maximumLevel; ++level) {
        std::vector<const REDASkiplistNode *> linked;
        for (const REDASkiplistNode *n = REDASkiplistNode_getForward(head, level);
             n != nullptr; n = REDASkiplistNode_getForward(n, level))
            linked.push_back(n);
        // Filtering the level 0 order gives the chain each level must have. With node levels 0, 2,
        // 1 in key order, level 1 must link the second and third node and level 2 just the second.
        std::vector<const REDASkiplistNode *> wanted;
        for (const REDASkiplistNode *n : nodes)
            if (n->level >= level) wanted.push_back(n);
        ASSERT_EQ(linked, wanted) << "level " << level;
        // Ends as the highest level that links a node, or 0 for an empty list, which is what
        // topLevel must say.
        if (!linked.empty()) highest = level;
    }
    ASSERT_EQ(list->topLevel, highest);
}

/* A description over the default (or Safe) allocator, deleted with it. */
struct Allocator {
    REDASkiplistDescription description;
    bool safe;
    Allocator(int maximumLevel, int expected, bool safeAllocator = false)
        : safe(safeAllocator)
    {
        const int ok =
            safe ? REDASkiplist_newDefaultAllocatorSafe(
                       &description, static_cast<int8_t>(maximumLevel), expected)
                 : REDASkiplist_newDefaultAllocator(
                       &description, static_cast<int8_t>(maximumLevel), expected);
        // ASSERT needs a function that returns void and cannot be used in a constructor, so a
        // failure is recorded here and the test runs on.
        EXPECT_EQ(ok, 1);
    }
    ~Allocator()
    {
        // The pair must match: a description filled by one kind of allocator is taken down by that
        // same kind.
        if (safe) {
            REDASkiplist_deleteDefaultAllocatorSafe(&description);
        } else {
            REDASkiplist_deleteDefaultAllocator(&description);
        }
    }
};

// Counts its calls through param, so a test can show that the list passed its parameter on and
// really ran this compare. The order is that of the first word, unsigned.
int compareFirstWordWithParam(const void *data, const void *key, void *param)
{
    ++*static_cast<int *>(param);
    return REDAOrderedDataType_compareUInt(data, key);
}

// Orders exactly as the built-in unsigned compare does, but is a different function, so the list
// does not recognize it and leaves fastCompare at 0. That gives the called path the same expected
// results as the inlined one.
int compareFirstWordCalled(const void *data, const void *key)
{
    return REDAOrderedDataType_compareInt(data, key) == 0
               ? 0
               : REDAOrderedDataType_compareUInt(data, key);
}

TEST(SkiplistTest, RandomizedRunsAgreeWithStdMap)
{
    // CALLED gets fastCompare 0 from init because its compare is the test's own. NOT_INLINED uses
    // the built-in compare and has the flag cleared by hand after init, so the same function runs
    // with the flag off.
    enum Mode { INLINE, CALLED, NOT_INLINED, WITH_PARAM, QUAD };
    const struct { int maximumLevel; bool safe; Mode mode; } configs[] = {
        {0, false, INLINE},  {4, false, INLINE},     {16, false, INLINE},
        {31, true, INLINE},  {8, false, CALLED},     {8, false, NOT_INLINED},
        {8, true, WITH_PARAM}, {10, false, QUAD},
    };
    // The first word is the index and so unique. The quad compare therefore gives the same order
    // as the one-word compares, and one map keyed by the first word serves all modes. The vector
    // keeps its size from here on because the lists hold pointers into it.
    std::vector<Record> records(600);
    for (uint32_t i = 0; i < records.size(); ++i)
        records[i] = Record{{i, 0, 0, i % 3}, ALIVE};
    // A fixed seed makes a failure repeatable. The generator runs on from one configuration to the
    // next, so adding or reordering configurations changes the operations of those after it.
    std::mt19937 random(12345);
    for (const auto &c : configs) {
        SCOPED_TRACE(::testing::Message() << "level " << c.maximumLevel
                                          << " mode " << c.mode);
        Allocator allocator(c.maximumLevel, 64, c.safe);
        REDASkiplist list;
        // The list keeps the address of this counter as its compare parameter, so the counter has
        // to live until the list is finalized.
        int paramCalls = 0;
        if (c.mode == WITH_PARAM) {
            ASSERT_EQ(REDASkiplist_init_ex(&list, &allocator.description,
                                           compareFirstWordWithParam,
                                           &paramCalls, nullptr, 0, 0),
                      1);
            EXPECT_EQ(list.fastCompare, 0);
        } else {
            REDASkiplist_compareFunction compare =
                c.mode == CALLED ? compareFirstWordCalled
                : c.mode == QUAD ? REDAOrderedDataType_compareQuadUInt
                                 : REDAOrderedDataType_compareUInt;
            ASSERT_EQ(REDASkiplist_init(&list, &allocator.description, compare,
                                        nullptr, 0, 0),
                      1);
            EXPECT_EQ(list.fastCompare, c.mode == CALLED ? 0 : 1);
            if (c.mode == NOT_INLINED) list.fastCompare = 0;
        }
        std::map<uint32_t, Record *> expected;
        for (int op = 0; op < 6000; ++op) {
            Record *r = &records[random() % records.size()];
            const uint32_t key = r->key[0];
            switch (random() % 3) {
            case 0: {
                // Neither 0 nor 1, so a call that forgets to write the flag is noticed.
                int existed = -1;
                REDASkiplistNode *node =
                    REDASkiplist_assertNodeEA(&list, &existed, r, 0, 0);
                ASSERT_NE(node, nullptr);
                EXPECT_EQ(existed, expected.count(key) ? 1 : 0);
                EXPECT_EQ(node->userData, r);
                expected[key] = r;
                break;
            }
            case 1: {
                REDASkiplistNode *node = REDASkiplist_removeNodeEA(&list, r);
                EXPECT_EQ(node != nullptr, expected.count(key) == 1) << key;
                if (node != nullptr) {
                    EXPECT_EQ(node->userData, r);
                    // Removal just unlinks the node and hands it over; giving it back to the
                    // allocator is a separate step for the caller. The reader test further down
                    // depends on that gap.
                    REDASkiplist_deleteNode(&list, node);
                    expected.erase(key);
                }
                break;
            }
            default: {
                REDASkiplistNode *node = REDASkiplist_findNodeEA(&list, r);
                EXPECT_EQ(node != nullptr, expected.count(key) == 1) << key;
                if (node != nullptr) {
                    EXPECT_EQ(node->userData, r);
                }
            }
            }
            // The full check walks the whole list, so it runs at operations 0, 500 and so on up to
            // 5500, twelve times per configuration, and once more after the loop.
            if (op % 500 == 0) expectInvariants(&list, expected);
        }
        expectInvariants(&list, expected);
        if (c.mode == WITH_PARAM) {
            EXPECT_GT(paramCalls, 0);
        }
        REDASkiplist_clearEA(&list);
        expected.clear();
        // Clearing must leave a usable empty list: node count 0, top level 0 and no links left on
        // the head.
        expectInvariants(&list, expected);
        REDASkiplist_finalize(&list);
        EXPECT_EQ(list.magic, 0);
    }
}

/* Keys of up to six words; the lock-free search compares a node's key word
 * first and the rest of the key only on a tie, so the first words come
 * from a small range (times firstScale, which places them in the high half
 * of a pointer-sized word) to make ties common. */
template <typename Word>
void checkLockFreeSearch(REDASkiplist_compareFunction compare, int words,
                         const char *name, bool withParam = false, Word firstScale = 1)
{
    SCOPED_TRACE(name);
    using Key = std::vector<Word>;
    std::mt19937 random(17);
    // With one word there are four distinct keys; with six there are 4 * 3^5 = 972. Ties in the
    // first word stay common in both cases, and a probe has a fair chance of hitting a stored key
    // or missing it.
    auto randomKey = [&] {
        Key key(6, 0); /* six words, only the first `words` compared */
        key[0] = static_cast<Word>(random() % 4) * firstScale;
        for (int i = 1; i < words; ++i) key[i] = static_cast<Word>(random() % 3);
        return key;
    };
    // Cuts a key to the words the compare reads. Vectors compare lexicographically, word by word
    // from the first, so the map sorts these cut keys as the list should sort the full ones.
    auto compared = [&](const Key &key) { return Key(key.begin(), key.begin() + words); };
    Allocator allocator(5, 64);
    REDASkiplist list;
    int paramCalls = 0;
    if (withParam) {
        /* compare stands for the first-word compare through the parameter. */
        ASSERT_EQ(REDASkiplist_init_ex(&list, &allocator.description, compareFirstWordWithParam,
                                       &paramCalls, nullptr, 0, 0),
                  1);
        EXPECT_EQ(list.fastCompare, 0);
    } else {
        ASSERT_EQ(REDASkiplist_init(&list, &allocator.description, compare, nullptr, 0, 0), 1);
        /* Every built-in compare of these words runs inlined, with key words. */
        EXPECT_EQ(list.fastCompare, compare == compareFirstWordCalled ? 0 : 1);
    }
    std::vector<Key> stored;
    // The list keeps pointers to the words of these keys, so they must stay put and outlive it.
    // Reserving for all 100 avoids moving the elements while nodes refer to them.
    stored.reserve(100);
    std::map<Key, const void *> expected;
    for (int i = 0; i < 100; ++i) {
        stored.push_back(randomKey());
        // A repeated key stays in stored but gets no node, so the record the map remembers is the
        // one the list holds.
        if (expected.count(compared(stored.back()))) continue;
        ASSERT_NE(REDASkiplist_assertNodeEA(&list, nullptr, stored.back().data(), 0, 0),
                  nullptr);
        expected[compared(stored.back())] = stored.back().data();
    }
    for (int probe = 0; probe < 300; ++probe) {
        const Key key = randomKey();
        REDASkiplistNode *before = nullptr;
        int equal = -1;
        // The search must give the first node not below the key, as lower_bound does, and say
        // whether it is equal. With first words 1 and 3 stored, probing 2 gives the node of 3,
        // equal 0 and the node of 1 as before.
        REDASkiplistNode *node = REDASkiplist_searchLockFree(&list, key.data(), &before, &equal);
        auto at = expected.lower_bound(compared(key));
        const bool found = at != expected.end() && at->first == compared(key);
        ASSERT_EQ(equal, found ? 1 : 0) << "probe " << probe;
        ASSERT_EQ(node != nullptr ? node->userData : nullptr,
                  at != expected.end() ? at->second : nullptr)
            << "probe " << probe;
        // The predecessor is checked just for an absent key. The list's head stands for nothing
        // before, which matches lower_bound giving begin(), and std::prev is not evaluated in that
        // case.
        if (!found) {
            ASSERT_EQ(before == list.head ? nullptr : before->userData,
                      at == expected.begin() ? nullptr : std::prev(at)->second)
                << "probe " << probe;
        }
    }
    if (withParam) {
        EXPECT_GT(paramCalls, 0);
    }
    REDASkiplist_finalize(&list);
}

TEST(SkiplistTest, LockFreeSearchAgreesWithTheOrderForEveryCompare)
{
    // The word count has to be the number of words the compare reads. Otherwise the map would
    // treat as different two keys that the list treats as equal, or the other way round.
    checkLockFreeSearch<uint32_t>(REDAOrderedDataType_compareUInt, 1, "uint");
    checkLockFreeSearch<uint32_t>(REDAOrderedDataType_compareDoubleUInt, 2, "double uint");
    checkLockFreeSearch<uint32_t>(REDAOrderedDataType_compareTripleUInt, 3, "triple uint");
    checkLockFreeSearch<uint32_t>(REDAOrderedDataType_compareQuadUInt, 4, "quad uint");
    checkLockFreeSearch<uint32_t>(REDAOrderedDataType_compareFiveUInt, 5, "five uint");
    checkLockFreeSearch<uint32_t>(REDAOrderedDataType_compareSixUInt, 6, "six uint");
    checkLockFreeSearch<uintptr_t>(REDAOrderedDataType_comparePointer, 1, "pointer");
    checkLockFreeSearch<uintptr_t>(REDAOrderedDataType_compareQuadPointer, 4, "quad pointer");
    if (sizeof(uintptr_t) > sizeof(uint32_t)) {
        /* First words that differ only above their low 32 bits: the key
         * word is the whole pointer-sized word. */
        const uintptr_t high = static_cast<uintptr_t>(1) << (4 * sizeof(uintptr_t));
        // With 8-byte pointers the scale is 1 << 32, so the first words are 0 to 3 times 2^32 and
        // their low halves are all zero. A key word cut to 32 bits would see them all as equal.
        checkLockFreeSearch<uintptr_t>(REDAOrderedDataType_comparePointer, 1, "high pointer",
                                       false, high);
        checkLockFreeSearch<uintptr_t>(REDAOrderedDataType_compareQuadPointer, 4,
                                       "high quad pointer", false, high);
    }
    /* A compare of the caller's own: no key word, the user data compared. */
    checkLockFreeSearch<uint32_t>(compareFirstWordCalled, 1, "called compare");
    checkLockFreeSearch<uint32_t>(REDAOrderedDataType_compareUInt, 1, "compare with parameter",
                                  true);
}

/* A list used as a queue: appended at the end, removed from the front (the
 * removal's first-node path), the front node of every level in turn; the
 * list stays whole at every step, for each kind of compare. */
TEST(SkiplistTest, RemovingTheFirstNodeAsAQueueKeepsEveryLevel)
{
    enum Mode { INLINE, CALLED, WITH_PARAM };
    std::vector<Record> records(700);
    // Odd keys 1, 3, 5 and so on leave every even key free, so the neighbours of the front key can
    // be probed below without meeting a stored one.
    for (uint32_t i = 0; i < records.size(); ++i) records[i] = Record{{i * 2 + 1}, ALIVE};
    for (Mode mode : {INLINE, CALLED, WITH_PARAM}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        Allocator allocator(12, 64);
        REDASkiplist list;
        int paramCalls = 0;
        if (mode == WITH_PARAM) {
            ASSERT_EQ(REDASkiplist_init_ex(&list, &allocator.description,
                                           compareFirstWordWithParam, &paramCalls,
                                           nullptr, 0, 0),
                      1);
        } else {
            ASSERT_EQ(REDASkiplist_init(&list, &allocator.description,
                                        mode == CALLED ? compareFirstWordCalled
                                                       : REDAOrderedDataType_compareUInt,
                                        nullptr, 0, 0),
                      1);
        }
        std::map<uint32_t, Record *> expected;
        size_t next = 0;
        // Records are taken in ascending key order, so each one belongs after the current last
        // node, as an append needs. The ASSERT inside returns from the lambda, not from the test.
        auto append = [&] {
            Record *r = &records[next++];
            ASSERT_NE(REDASkiplist_addNonExistingNodeAtEndEA(&list, r, 0, 0), nullptr);
            expected[r->key[0]] = r;
        };
        for (int i = 0; i < 300; ++i) append();
        int highFronts = 0;
        for (int step = 0; !expected.empty(); ++step) {
            /* A key below, between and above the front is no removal. */
            const uint32_t front = expected.begin()->first;
            // For front 5 the probes are 4 and 6, while the next stored key is 7. Both must miss
            // and leave the list untouched, though they land right beside the front node.
            for (uint32_t miss : {front - 1, front + 1}) {
                Record probe{{miss}, ALIVE};
                EXPECT_EQ(REDASkiplist_removeNodeEA(&list, &probe), nullptr) << miss;
            }
            REDASkiplistNode *first = REDASkiplist_getFirstNode(&list);
            // Counted before the removal, while the node is still the list's. A front above level
            // 0 must be unlinked from the head on several levels.
            if (first->level > 0) ++highFronts;
            REDASkiplistNode *removed =
                REDASkiplist_removeNodeEA(&list, expected.begin()->second);
            ASSERT_EQ(removed, first);
            REDASkiplist_deleteNode(&list, removed);
            expected.erase(expected.begin());
            // A removal per step and an append on even steps shrink the list by one every two
            // steps. From 300 nodes it is empty after 600 removals, with 600 of the 700 records
            // used.
            if (step % 2 == 0 && next < records.size()) append();
            // The full check is costly, so it runs every seventh step, and at each step once fewer
            // than four nodes remain, where the last node and the top level change.
            if (step % 7 == 0 || expected.size() < 4) expectInvariants(&list, expected);
        }
        expectInvariants(&list, expected);
        EXPECT_EQ(list.topLevel, 0);
        // Without enough fronts above level 0 the loop would have tested little more than a plain
        // linked list.
        EXPECT_GT(highFronts, 100);
        REDASkiplist_finalize(&list);
    }
}

TEST(SkiplistTest, EdgeCases)
{
    Allocator allocator(5, 8);
    Record r[4] = {{{10}, ALIVE}, {{20}, ALIVE}, {{30}, ALIVE}, {{40}, ALIVE}};
    REDASkiplist list;
    // The user data, bucket index and tag given to init land on the head node, as the checks below
    // show.
    ASSERT_EQ(REDASkiplist_init(&list, &allocator.description,
                                REDAOrderedDataType_compareUInt, &r[3], 7, 3),
              1);
    EXPECT_EQ(list.magic, REDA_SKIPLIST_MAGIC);
    EXPECT_EQ(list.head->userData, &r[3]);
    EXPECT_EQ(list.head->bucketIndex, 7);
    EXPECT_EQ(list.head->tag, 3);
    EXPECT_EQ(REDASkiplist_getFirstNode(&list), nullptr);
    EXPECT_EQ(REDASkiplist_removeNodeEA(&list, &r[0]), nullptr);

    int existed = -1;
    REDASkiplistNode *a = REDASkiplist_assertNodeEA(&list, &existed, &r[1], 2, 9);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(existed, 0);
    EXPECT_EQ(a->level, 0); /* fewer than 2 nodes: level 0 */
    EXPECT_EQ(a->bucketIndex, 2);
    EXPECT_EQ(a->tag, 9);
    // Asserting a key that is present returns the node already there and takes no second one, so
    // the count stays at 1.
    EXPECT_EQ(REDASkiplist_assertNodeEA(&list, &existed, &r[1], 0, 0), a);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(list.nodeCount, 1);
    // The existed flag is optional: null is accepted for a caller that does not need it.
    EXPECT_EQ(REDASkiplist_assertNodeEA(&list, nullptr, &r[0], 0, 0)->userData,
              &r[0]);
    REDASkiplistNode *end =
        REDASkiplist_addNonExistingNodeAtEndEA(&list, &r[2], 0, 0);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(REDASkiplist_getLastNode(&list), end);
    std::map<uint32_t, Record *> expected = {{10, &r[0]}, {20, &r[1]},
                                             {30, &r[2]}};
    expectInvariants(&list, expected);

    /* Removing the last makes its predecessor last; a removed node keeps its
     * links. */
    REDASkiplistNode *removed = REDASkiplist_removeNodeEA(&list, &r[2]);
    EXPECT_EQ(removed, end);
    EXPECT_EQ(REDASkiplist_getLastNode(&list), a);
    REDASkiplist_deleteNode(&list, removed);
    removed = REDASkiplist_removeNodeEA(&list, &r[0]);
    ASSERT_NE(removed, nullptr);
    // The first removed node still leads to its old successor. A reader without a lock that stands
    // on it can therefore walk on into the list.
    EXPECT_EQ(REDASkiplistNode_getNext(removed), a);
    REDASkiplist_deleteNode(&list, removed);
    removed = REDASkiplist_removeNodeEA(&list, &r[1]);
    EXPECT_EQ(REDASkiplist_getLastNode(&list), nullptr);
    EXPECT_EQ(list.topLevel, 0);
    REDASkiplist_deleteNode(&list, removed);
    // A null node is accepted, so a removal's result can be passed on without a check, as later
    // tests do.
    REDASkiplist_deleteNode(&list, nullptr);
    expectInvariants(&list, {});

    REDASkiplist_finalize(&list);
    REDASkiplist_finalize(&list); /* finalized: nothing */
    // Finalizing must also do nothing for a list of all zero bytes that was never initialized, and
    // for null.
    REDASkiplist zeroed;
    std::memset(&zeroed, 0, sizeof zeroed);
    REDASkiplist_finalize(&zeroed);
    REDASkiplist_finalize(nullptr);
    REDASkiplist_clearEA(nullptr);
    REDASkiplist_delete(nullptr);
}

/* A list whose node levels come from a script, over a default allocator
 * whose node takes and returns are counted. */
struct ScriptedList {
    struct Script {
        std::vector<int> levels; /* the next nodes' levels, in order */
        size_t next = 0;
        // The allocator's own functions and parameters. The counting wrappers forward to them, and
        // the destructor puts them back.
        REDASkiplist_createNodeFunction create;
        void *createParam;
        REDASkiplist_destroyNodeFunction destroy;
        void *destroyParam;
        int creates = 0;
        int destroys = 0;
    };
    Allocator allocator;
    Script script;
    REDASkiplist list;
    // The description is patched before init so that the list works with the wrappers from the
    // start. Its parameters point at the script member, so a ScriptedList must stay where it was
    // built; a copy would still count into the first object.
    ScriptedList(int maximumLevel, bool inlined) : allocator(maximumLevel, 16)
    {
        REDASkiplistDescription &d = allocator.description;
        script.create = d.createNode;
        script.createParam = d.createParam;
        script.destroy = d.destroyNode;
        script.destroyParam = d.destroyParam;
        // A lambda without captures converts to the plain function pointer the description needs,
        // so its state has to come in through param.
        d.createNode = [](int8_t level, void *param) {
            Script *s = static_cast<Script *>(param);
            ++s->creates;
            return s->create(level, s->createParam);
        };
        d.createParam = &script;
        d.destroyNode = [](void *param, REDASkiplistNode *node) {
            Script *s = static_cast<Script *>(param);
            ++s->destroys;
            s->destroy(s->destroyParam, node);
        };
        d.destroyParam = &script;
        // Takes one scripted level per call and gives 0 once the script has run out. Levels pushed
        // later are used by the next nodes, which is how the move test sets the level of a node it
        // appends again.
        d.chooseLevel = [](void *param, int8_t, int) {
            Script *s = static_cast<Script *>(param);
            return static_cast<int8_t>(s->next < s->levels.size() ? s->levels[s->next++] : 0);
        };
        d.levelParam = &script;
        EXPECT_EQ(REDASkiplist_init(&list, &d,
                                    inlined ? REDAOrderedDataType_compareUInt
                                            : compareFirstWordCalled,
                                    nullptr, 0, 0),
                  1);
    }
    ~ScriptedList()
    {
        // Order matters here: the list gives back its nodes while the pools still exist. The
        // allocator member is destroyed after this body and by then needs its own functions in
        // place.
        REDASkiplist_finalize(&list);
        /* The allocator deletes only the pools of its own functions. */
        allocator.description.createNode = script.create;
        allocator.description.createParam = script.createParam;
        allocator.description.destroyNode = script.destroy;
        allocator.description.destroyParam = script.destroyParam;
    }
    // Position 0 is the first node. The position must be below the node count, or the walk would
    // step on from null.
    REDASkiplistNode *nodeAt(size_t position) const
    {
        REDASkiplistNode *n = REDASkiplist_getFirstNode(&list);
        while (position-- > 0) n = REDASkiplistNode_getNext(n);
        return n;
    }
};

/* Expects two lists to hold the same records' keys, levels, tags and bucket
 * indexes in the same order, and moved to hold exactly expected. */
void expectSameLists(const REDASkiplist *moved, const REDASkiplist *rebuilt,
                     const std::map<uint32_t, Record *> &expected)
{
    // Here just moved is checked against the map. The two lists use separate record arrays, so
    // rebuilt is compared with it by key and node fields, not by record address.
    expectInvariants(moved, expected);
    ASSERT_EQ(moved->nodeCount, rebuilt->nodeCount);
    ASSERT_EQ(moved->topLevel, rebuilt->topLevel);
    const REDASkiplistNode *a = REDASkiplist_getFirstNode(moved);
    const REDASkiplistNode *b = REDASkiplist_getFirstNode(rebuilt);
    // Stops at the end of the shorter list; the two null checks after the loop then catch the
    // longer one.
    for (; a != nullptr && b != nullptr;
         a = REDASkiplistNode_getNext(a), b = REDASkiplistNode_getNext(b)) {
        EXPECT_EQ(static_cast<const Record *>(a->userData)->key[0],
                  static_cast<const Record *>(b->userData)->key[0]);
        EXPECT_EQ(a->level, b->level);
        EXPECT_EQ(a->tag, b->tag);
        EXPECT_EQ(a->bucketIndex, b->bucketIndex);
        // The key word is kept in the node beside the user data. A move that changes the key has
        // to refresh it, or a search that reads the key word would compare with the old key.
        EXPECT_EQ(a->keyWord, b->keyWord);
    }
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    /* Backwards from the last node: the reverse of the order. */
    std::vector<uint32_t> backwards;
    // The first node's backward link is the head, which ends this walk. The list must hold at
    // least one node, since an empty one has null as its last node and the walk would not start at
    // a real node.
    for (const REDASkiplistNode *n = REDASkiplist_getLastNode(moved); n != moved->head;
         n = REDASkiplistNode_getBackward(n))
        backwards.push_back(static_cast<const Record *>(n->userData)->key[0]);
    std::vector<uint32_t> forwards;
    for (const auto &e : expected) forwards.push_back(e.first);
    EXPECT_EQ(std::vector<uint32_t>(backwards.rbegin(), backwards.rend()), forwards);
    /* Every key is found, by both searches; keys between them are not. */
    for (const auto &e : expected) {
        const REDASkiplistNode *found = REDASkiplist_findNodeEA(moved, e.second);
        ASSERT_NE(found, nullptr) << e.first;
        EXPECT_EQ(found->userData, e.second);
        // Callers use keys that are multiples of 10, so a key plus one falls into a gap.
        Record probe{{e.first + 1}, ALIVE};
        EXPECT_EQ(REDASkiplist_findNodeEA(moved, &probe), nullptr) << e.first + 1;
    }
}

/* Moving a node to the end, for list sizes 1, 2, 3 and many, the node
 * first, in the middle and last, at every level, with the key changed in
 * place or a new record, with the inlined and a called compare: after
 * each of three moves in a row the list is the one a removal and an
 * append of a node of the same level leave, and no node was taken or
 * given back. */
TEST(SkiplistTest, MovingANodeToTheEndLeavesTheListAsRemoveAndAppendDo)
{
    constexpr int MAXIMUM_LEVEL = 4;
    for (const bool inlined : {true, false}) {
        for (const bool sameRecord : {true, false}) {
            for (const size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{40}}) {
                // Size 1 repeats position 0 three times, size 2 gives 0, 1, 1 and size 40 gives 0,
                // 20, 39. With five levels, four sizes and the two flags this makes 240 cases.
                for (const size_t position : {size_t{0}, size / 2, size - 1}) {
                    for (int level = 0; level <= MAXIMUM_LEVEL; ++level) {
                        SCOPED_TRACE(::testing::Message()
                                     << "inlined " << inlined << " same record " << sameRecord
                                     << " size " << size << " position " << position
                                     << " level " << level);
                        // Seeded by size and level, so both lists of a case share one set of
                        // levels and a failing case can be run again. The node to be moved then
                        // gets the level under test.
                        std::mt19937 random(static_cast<uint32_t>(size * 7 + level));
                        std::vector<int> levels(size);
                        for (int &l : levels) l = static_cast<int>(random() % (MAXIMUM_LEVEL + 1));
                        levels[position] = level;
                        ScriptedList moved(MAXIMUM_LEVEL, inlined);
                        ScriptedList rebuilt(MAXIMUM_LEVEL, inlined);
                        moved.script.levels = levels;
                        rebuilt.script.levels = levels;
                        // The three extra records serve the three moves when a new record is used.
                        // The vectors get their full size at once because nodes and map point into
                        // them.
                        std::vector<Record> movedRecords(size + 3), rebuiltRecords(size + 3);
                        std::map<uint32_t, Record *> expected;
                        for (size_t i = 0; i < size; ++i) {
                            // Bucket index and tag follow the position and so differ between the
                            // nodes of a case, up to 39. A move that lost or mixed them would show
                            // in expectSameLists.
                            movedRecords[i] = rebuiltRecords[i] =
                                Record{{static_cast<uint32_t>(10 * (i + 1))}, ALIVE};
                            ASSERT_NE(REDASkiplist_addNonExistingNodeAtEndEA(
                                          &moved.list, &movedRecords[i], static_cast<int>(i),
                                          static_cast<int8_t>(i % 100)),
                                      nullptr);
                            ASSERT_NE(REDASkiplist_addNonExistingNodeAtEndEA(
                                          &rebuilt.list, &rebuiltRecords[i], static_cast<int>(i),
                                          static_cast<int8_t>(i % 100)),
                                      nullptr);
                            expected[movedRecords[i].key[0]] = &movedRecords[i];
                        }
                        expectSameLists(&moved.list, &rebuilt.list, expected);
                        // Above every key so far: with size 3 the keys are 10, 20, 30 and the
                        // moves use 40, 50 and 60. A moved node must get the largest key, because
                        // the end is the one place a move puts it.
                        uint32_t nextKey = static_cast<uint32_t>(10 * (size + 1));
                        /* The case's node, then the one now first, then the
                         * one now in the middle. */
                        const size_t positions[] = {position, 0, size / 2};
                        for (int step = 0; step < 3; ++step) {
                            SCOPED_TRACE(::testing::Message() << "move " << step);
                            REDASkiplistNode *m = moved.nodeAt(positions[step]);
                            REDASkiplistNode *r = rebuilt.nodeAt(positions[step]);
                            Record *oldMoved = static_cast<Record *>(m->userData);
                            Record *oldRebuilt = static_cast<Record *>(r->userData);
                            // Must come before the record is overwritten: when the same record is
                            // used again, its old key is gone after that.
                            expected.erase(oldMoved->key[0]);
                            Record *newMoved = oldMoved;
                            Record *newRebuilt = oldRebuilt;
                            if (!sameRecord) {
                                newMoved = &movedRecords[size + step];
                                newRebuilt = &rebuiltRecords[size + step];
                            }
                            /* The removal's search needs the old key. */
                            REDASkiplistNode *removed =
                                REDASkiplist_removeNodeEA(&rebuilt.list, oldRebuilt);
                            ASSERT_EQ(removed, r);
                            // Read before deleteNode gives r back to the pool, after which the
                            // node must not be read.
                            const int removedLevel = r->level;
                            const int bucket = r->bucketIndex;
                            const int8_t tag = r->tag;
                            REDASkiplist_deleteNode(&rebuilt.list, removed);
                            *newRebuilt = Record{{nextKey}, ALIVE};
                            // The script was used up by the first size nodes, so this level goes
                            // to the very next append and the rebuilt node gets the height of the
                            // one removed.
                            rebuilt.script.levels.push_back(removedLevel);
                            ASSERT_NE(REDASkiplist_addNonExistingNodeAtEndEA(
                                          &rebuilt.list, newRebuilt, bucket, tag),
                                      nullptr);
                            /* The move finds the node by its links: the
                             * key may change first. */
                            *newMoved = Record{{nextKey}, ALIVE};
                            // Equal counters after the move show that the node itself was
                            // relinked: none was taken from the pool, none given back and no new
                            // level drawn.
                            const int creates = moved.script.creates;
                            const int destroys = moved.script.destroys;
                            const size_t scripted = moved.script.next;
                            REDASkiplist_moveNodeToEndEA(&moved.list, m, newMoved);
                            EXPECT_EQ(moved.script.creates, creates);
                            EXPECT_EQ(moved.script.destroys, destroys);
                            EXPECT_EQ(moved.script.next, scripted);
                            EXPECT_EQ(m->level, removedLevel);
                            EXPECT_EQ(REDASkiplist_getLastNode(&moved.list), m);
                            EXPECT_EQ(m->userData, newMoved);
                            expected[nextKey] = newMoved;
                            expectSameLists(&moved.list, &rebuilt.list, expected);
                            /* The old key is gone, if it was not reused. */
                            if (!sameRecord) {
                                EXPECT_EQ(REDASkiplist_findNodeEA(&moved.list, oldMoved),
                                          nullptr);
                            }
                            nextKey += 10;
                        }
                    }
                }
            }
        }
    }
}

TEST(SkiplistTest, QuadCompareOrdersWordByWord)
{
    Allocator allocator(4, 4);
    // A list made by REDASkiplist_new is itself allocated, so it ends with REDASkiplist_delete
    // instead of finalize.
    REDASkiplist *list = REDASkiplist_new(
        &allocator.description, REDAOrderedDataType_compareQuadUInt, nullptr,
        0, 0);
    ASSERT_NE(list, nullptr);
    // Inserted in reverse of the expected order. The first word decides before any later one, so
    // {1, 0, 0, 2} sorts before {2, 0, 0, 0}, and the fourth word settles the tie between the two
    // keys that start with 1.
    Record r[3] = {{{2, 0, 0, 0}, ALIVE}, {{1, 0, 0, 2}, ALIVE},
                   {{1, 0, 0, 0}, ALIVE}};
    for (Record &x : r) ASSERT_NE(REDASkiplist_assertNodeEA(list, nullptr, &x, 0, 0), nullptr);
    const REDASkiplistNode *n = REDASkiplist_getFirstNode(list);
    EXPECT_EQ(n->userData, &r[2]);
    n = REDASkiplistNode_getNext(n);
    EXPECT_EQ(n->userData, &r[1]);
    n = REDASkiplistNode_getNext(n);
    EXPECT_EQ(n->userData, &r[0]);
    REDASkiplist_delete(list);
}

TEST(SkiplistTest, OptimumMaximumLevel)
{
    // The level is the base 2 logarithm of the count rounded up, at least 1: 1000 and 1024 give
    // 10, 1025 gives 11. Zero and negative counts give the highest level, 31.
    const struct { int count, level; } cases[] = {
        {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {1000, 10}, {1024, 10},
        {1025, 11}, {0, 31}, {-5, 31}, {INT32_MAX, 31}};
    for (const auto &c : cases)
        EXPECT_EQ(REDASkiplist_getOptimumMaximumLevel(c.count), c.level)
            << c.count;
}

// With the maximum of 3 used below this asks for level 12, which still fits an int8_t.
int8_t levelTooHigh(void *, int8_t maximumLevel, int)
{
    return static_cast<int8_t>(maximumLevel + 9);
}
int8_t levelNegative(void *, int8_t, int) { return -4; }
int8_t level31(void *, int8_t, int) { return 31; }

TEST(SkiplistTest, LevelFunctionsAreClampedToTheMaximumLevel)
{
    /* A level above the maximum would write past the head's links (and ask
     * the default allocator for a pool it does not have). */
    REDASkiplist_chooseLevelFunction functions[] = {levelTooHigh, level31,
                                                    levelNegative};
    for (REDASkiplist_chooseLevelFunction f : functions) {
        Allocator allocator(3, 4);
        allocator.description.chooseLevel = f;
        REDASkiplist list;
        ASSERT_EQ(REDASkiplist_init(&list, &allocator.description,
                                    REDAOrderedDataType_compareUInt, nullptr,
                                    0, 0),
                  1);
        std::vector<Record> records(20);
        std::map<uint32_t, Record *> expected;
        for (uint32_t i = 0; i < records.size(); ++i) {
            records[i] = Record{{i}, ALIVE};
            // Odd records go in through the assert and even ones through the append, so the clamp
            // is tested on both ways of adding a node. Keys ascend, which keeps the appends in
            // order.
            REDASkiplistNode *node =
                i % 2 ? REDASkiplist_assertNodeEA(&list, nullptr, &records[i], 0, 0)
                      : REDASkiplist_addNonExistingNodeAtEndEA(&list, &records[i],
                                                               0, 0);
            ASSERT_NE(node, nullptr);
            // Requests for 12 and 31 become 3 and a request for -4 becomes 0. This holds from the
            // first node on, since the level function decides even for an empty list.
            EXPECT_EQ(node->level, f == levelNegative ? 0 : 3);
            expected[i] = &records[i];
        }
        expectInvariants(&list, expected);
        REDASkiplist_finalize(&list);
    }
}

TEST(SkiplistTest, BinaryDistributionHalvesEachLevelWithoutALock)
{
    /* Never above maximumLevel nor floor(log2(nodeCount)). */
    const struct { int maximumLevel, nodeCount, highest; } bounds[] = {
        {0, 1000, 0}, {31, 0, 0}, {31, 1, 0}, {31, 2, 1}, {31, 3, 1},
        {31, 4, 2}, {3, 1 << 20, 3}, {31, 1000, 9}};
    // The highest level seen can be pinned exactly because it is common enough. For 1000 nodes the
    // bound is 9, and nine halvings succeed about once in 512 draws, so some 39 times in 20000.
    for (const auto &b : bounds) {
        int highest = 0;
        for (int i = 0; i < 20000; ++i) {
            const int level = REDASkiplist_binaryDistribution(
                nullptr, static_cast<int8_t>(b.maximumLevel), b.nodeCount);
            ASSERT_GE(level, 0);
            if (level > highest) highest = level;
        }
        EXPECT_EQ(highest, b.highest) << b.maximumLevel << "/" << b.nodeCount;
    }
    /* Four threads draw at once; each sees the halving distribution. */
    constexpr int DRAWS = 200000;
    // Each thread writes just its own inner vector, so the counts need no lock. They are read
    // after the joins.
    std::vector<std::vector<int>> counts(4, std::vector<int>(32, 0));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&counts, t] {
            for (int i = 0; i < DRAWS; ++i)
                ++counts[t][REDASkiplist_binaryDistribution(nullptr, 31,
                                                            INT32_MAX)];
        });
    }
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < 4; ++t) {
        for (int level = 0; level < 5; ++level) {
            const double share = static_cast<double>(counts[t][level]) / DRAWS;
            // Level 0 should take half of the draws, level 1 a quarter and level 4 one in 32,
            // about 6250 of 200000. Higher levels are left out because their counts grow too small
            // for a tolerance of ten percent.
            const double ideal = 1.0 / (2 << level);
            EXPECT_NEAR(share, ideal, ideal * 0.1)
                << "thread " << t << " level " << level;
        }
    }
    EXPECT_NE(counts[0], counts[1]); /* threads draw different sequences */
}

TEST(SkiplistTest, ConstructorsFailCleanlyAtEveryAllocation)
{
    REDASkiplistDescription description;
    // The lambda turns the constructor's 0 or 1 into null or the description's address, a pointer
    // that fits the delete function given beside it. The description is declared outside because
    // it is filled anew on each attempt.
    EXPECT_GT(sweepAllocationFailures(
                  "default allocator",
                  [&]() -> REDASkiplistDescription * {
                      return REDASkiplist_newDefaultAllocator(&description, 6,
                                                              100)
                                 ? &description
                                 : nullptr;
                  },
                  REDASkiplist_deleteDefaultAllocator),
              7);
    EXPECT_GT(sweepAllocationFailures(
                  "safe allocator",
                  [&]() -> REDASkiplistDescription * {
                      return REDASkiplist_newDefaultAllocatorSafe(&description,
                                                                  6, 100)
                                 ? &description
                                 : nullptr;
                  },
                  REDASkiplist_deleteDefaultAllocatorSafe),
              9);
    /* A list (its head comes from the pool: grow it by using a tiny one). */
    Allocator allocator(2, 1);
    Record r = {{1}, ALIVE};
    sweepAllocationFailures(
        "list",
        [&] {
            return REDASkiplist_new(&allocator.description,
                                    REDAOrderedDataType_compareUInt, &r, 0, 0);
        },
        REDASkiplist_delete);

    /* A node that cannot be had leaves the list as it was. */
    REDASkiplist list;
    ASSERT_EQ(REDASkiplist_init(&list, &allocator.description,
                                REDAOrderedDataType_compareUInt, nullptr, 0, 0),
              1);
    std::vector<Record> records(8);
    std::map<uint32_t, Record *> expected;
    for (uint32_t i = 0; i < records.size(); ++i) {
        records[i] = Record{{i}, ALIVE};
        // Makes the first, second, third and fourth allocation fail in turn. Each round has to
        // leave the list without record i, so that the next round starts from the same state.
        for (int n = 1; n <= 4; ++n) {
            LogCapture capture;
            JIXOsapiHeapTestSupport_failNthAllocation(n);
            int existed = -1;
            REDASkiplistNode *node =
                REDASkiplist_assertNodeEA(&list, &existed, &records[i], 0, 0);
            // Nothing pending means the chosen allocation was reached and failed. This is read
            // before the failure is switched off on the next line, which in turn must happen
            // before the checks below allocate memory of their own.
            const bool failed = JIXOsapiHeapTestSupport_failurePending() == 0;
            JIXOsapiHeapTestSupport_failNthAllocation(0);
            if (!failed) {
                ASSERT_NE(node, nullptr);
                // The insert needed fewer than n allocations and went through, so the node is
                // taken out again for the next round.
                REDASkiplist_deleteNode(&list, REDASkiplist_removeNodeEA(&list, &records[i]));
                continue;
            }
            if (node == nullptr) {
                // On failure the flag keeps its starting value, so a caller must look at the
                // returned node before it trusts existed.
                EXPECT_EQ(existed, -1);
                EXPECT_TRUE(capture.contains(
                    "REDASkiplist_assertNodeEA:!create node\n"));
            } else {
                // An allocation failed and a node was still delivered. The insert counts as done
                // and is undone here.
                REDASkiplist_deleteNode(&list, REDASkiplist_removeNodeEA(&list, &records[i]));
            }
            // The map does not hold record i yet, so this shows that a failed or undone insert
            // left no trace on any level.
            expectInvariants(&list, expected);
        }
        ASSERT_NE(REDASkiplist_assertNodeEA(&list, nullptr, &records[i], 0, 0),
                  nullptr);
        expected[i] = &records[i];
    }
    expectInvariants(&list, expected);
    REDASkiplist_finalize(&list);
}

TEST(SkiplistTest, InfoPrint)
{
    Allocator allocator(3, 4);
    // One of the three inserts sees a count of 1, so one node gets level 1 and the others level 0.
    // nodesAtLevel counts a node once, at its own level: 2 at level 0 and 1 at level 1, not 3 and
    // 1.
    allocator.description.chooseLevel = [](void *, int8_t, int count) {
        return static_cast<int8_t>(count == 1 ? 1 : 0);
    };
    REDASkiplist *list = REDASkiplist_new(
        &allocator.description, REDAOrderedDataType_compareUInt, nullptr, 0, 0);
    ASSERT_NE(list, nullptr);
    Record r[3] = {{{1}, ALIVE}, {{2}, ALIVE}, {{3}, ALIVE}};
    for (Record &x : r) REDASkiplist_assertNodeEA(list, nullptr, &x, 0, 0);
    REDASkiplistInfo *info = REDASkiplistInfo_new(list);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->nodeCount, 3);
    EXPECT_EQ(info->nodesAtLevel[0], 2);
    EXPECT_EQ(info->nodesAtLevel[1], 1);
    // The sum takes in the list structure, the head at the maximum level 3, two nodes of level 0
    // and one of level 1.
    const int memory = static_cast<int>(
        sizeof(REDASkiplist) + REDASkiplistNode_getSize(3) +
        2 * REDASkiplistNode_getSize(0) + REDASkiplistNode_getSize(1));
    EXPECT_EQ(info->memory, memory);
    LogCapture capture;
    REDASkiplistInfo_print(info, 2);
    char header[80];
    // The text %p gives depends on the platform, so the expected line is formatted here with the
    // same conversion instead of being written out.
    std::snprintf(header, sizeof header, "  SKIPLISTINFO FOR LIST 0x%p\n",
                  static_cast<void *>(list));
    EXPECT_EQ(capture.debugLines(),
              (std::vector<std::string>{
                  header, "    number of nodes        : 3\n",
                  "      (nodes@level : 2@0 1@1 ... 0@3)\n",
                  "    memory consumption     : " + std::to_string(memory) +
                      " bytes (list overhead and current nodes)\n"}));
    REDASkiplistInfo_delete(info);
    REDASkiplist_delete(list);
}

/* ------------------------------------------------------------------------
 * One writer, readers walking without a lock. The writer keeps removed
 * nodes until every reader that might stand on one has finished its walk
 * (an epoch scheme, as the tables do with their cursors); before giving a
 * node back it marks its record dead, so a reader that reached a freed node
 * would see the mark (and ThreadSanitizer the race). */

constexpr int READERS = 3;
constexpr uint32_t ANCHOR = 8; /* keys that are multiples stay linked */

// The state the writer and the readers share. A reader publishes the epoch it starts in through
// its active slot; the writer raises the epoch after a removal and reads the slots to learn which
// removed nodes may still be in use. The epoch starts at 1 because 0 in a slot means idle.
struct Shared {
    std::atomic<uint64_t> epoch{1};
    std::atomic<uint64_t> active[READERS];  /* 0: not walking */
    std::atomic<bool> stop{false};
    std::atomic<long> faults{0};
    std::atomic<long> walks{0};
    // Before C++20 a default-constructed atomic has no defined value, and the writer reads these
    // slots from its first turn, so they are set to 0 here.
    Shared()
    {
        for (auto &a : active) a.store(0);
    }
};

// Put into a node just before it is given back. Its magic is not ALIVE, so a reader that still
// reaches such a node counts a fault. The threads share it and nothing writes to it.
Record g_dead = {{0xFFFFFFFFu}, 0xDEAD};

void readerLoop(const REDASkiplist *list, int maximumLevel, Shared *shared,
                int index, uint32_t keyRange)
{
    std::mt19937 random(index);
    while (!shared->stop.load()) {
        uint64_t e;
        // Publishing and then reading the epoch again closes a gap. If a reader loads 5 and,
        // before it stores 5, the writer removes a node and raises the epoch to 6, the writer may
        // have seen an idle slot and freed the node. The second read then gives 6 and the reader
        // starts over.
        do {
            e = shared->epoch.load();
            shared->active[index].store(e);
        } while (shared->epoch.load() != e);
        long faults = 0;
        if (random() % 2 == 0) {
            /* A full walk at level 0. */
            int64_t previous = -1;
            // Keys divisible by ANCHOR are linked before the readers start and stay linked, so a
            // full walk must meet 256 / 8 = 32 of them, whatever the writer does meanwhile.
            uint32_t anchors = 0;
            for (const REDASkiplistNode *n = REDASkiplist_getFirstNode(list);
                 n != nullptr; n = REDASkiplistNode_getNext(n)) {
                const Record *r = static_cast<const Record *>(n->userData);
                if (r->magic != ALIVE || n->level < 0 || n->level > maximumLevel)
                    ++faults;
                /* A removed node still leads forward to a larger key. */
                if (static_cast<int64_t>(r->key[0]) <= previous) ++faults;
                if (r->key[0] % ANCHOR == 0) ++anchors;
                previous = r->key[0];
            }
            /* A half-linked node would cut the walk short. */
            if (anchors != keyRange / ANCHOR) ++faults;
        } else {
            /* A search from the head's top level. */
            const uint32_t key = random() % keyRange / ANCHOR * ANCHOR;
            // The key drawn above is rounded down to an anchor, 203 / 8 * 8 = 200 for instance, so
            // the search is for a key that stays in the list.
            const REDASkiplistNode *current = list->head;
            const REDASkiplistNode *next = nullptr;
            // Starts at the maximum level, not at list->topLevel, which the writer may be
            // changing. The head has links on all these levels, and an empty one simply leads a
            // level down.
            for (int level = maximumLevel; level >= 0; --level) {
                while ((next = REDASkiplistNode_getForward(current, level)) !=
                       nullptr) {
                    const Record *r = static_cast<const Record *>(next->userData);
                    if (r->magic != ALIVE || next->level < level) {
                        ++faults;
                        break;
                    }
                    // Leaves next at the first node not below the key. After level 0 that has to
                    // be the anchor itself, which is checked below the loops.
                    if (r->key[0] >= key) break;
                    current = next;
                }
            }
            /* An anchor is always there to be found: the successor that
             * stopped the last level. */
            if (next == nullptr ||
                static_cast<const Record *>(next->userData)->key[0] != key)
                ++faults;
        }
        // From here on the writer may give back nodes this walk has passed, so no node may be
        // touched after this store.
        shared->active[index].store(0);
        if (faults) shared->faults += faults;
        ++shared->walks;
    }
}

TEST(SkiplistTest, ReadersWalkWhileOneWriterChangesTheList)
{
    constexpr int MAXIMUM_LEVEL = 6;
    constexpr uint32_t KEYS = 256;
    Allocator allocator(MAXIMUM_LEVEL, 64);
    REDASkiplist list;
    // The head carries the dead record, so a reader that took the head for an ordinary node would
    // count a fault.
    ASSERT_EQ(REDASkiplist_init(&list, &allocator.description,
                                REDAOrderedDataType_compareUInt, &g_dead, 0, 0),
              1);
    std::vector<Record> records(KEYS);
    std::vector<bool> present(KEYS, false);
    for (uint32_t i = 0; i < KEYS; ++i) {
        records[i] = Record{{i}, ALIVE};
        if (i % ANCHOR == 0) {
            ASSERT_NE(REDASkiplist_assertNodeEA(&list, nullptr, &records[i], 0, 0),
                      nullptr);
            present[i] = true;
        }
    }

    Shared shared;
    std::vector<std::thread> readers;
    /* Stops and joins the readers however the test leaves. */
    struct Join {
        Shared &shared;
        std::vector<std::thread> &readers;
        // A failed ASSERT returns from the test at once, and destroying a std::thread that is
        // still joinable ends the program. The joinable() check lets this run after the normal
        // joins as well.
        ~Join()
        {
            shared.stop.store(true);
            for (std::thread &t : readers)
                if (t.joinable()) t.join();
        }
    } join{shared, readers};
    for (int i = 0; i < READERS; ++i)
        readers.emplace_back(readerLoop, &list, MAXIMUM_LEVEL, &shared, i, KEYS);

    // A node that has been unlinked but not yet given back, with the epoch in force when it was
    // removed.
    struct Retired { REDASkiplistNode *node; uint64_t epoch; Record *record; };
    std::vector<Retired> retired;
    // Set from the removal of a key until its node goes back to the pool. A key therefore has at
    // most one retired node at a time.
    std::vector<bool> pendingFree(KEYS, false);
    std::mt19937 random(99);
    /* Runs 1.5 s and at least 2000 operations, never more than 20 s; the
     * hard bound stretched in slow builds (TestTiming.h). */
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(1500);
    const auto hardDeadline = start + jixtest::scaled(std::chrono::seconds(20));
    long operations = 0;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // A normal end needs both the time and the operation count, so a slow machine still does
        // enough work; the hard bound ends the loop regardless.
        if ((now >= deadline && operations >= 2000) || now >= hardDeadline)
            break;
        /* Give back what no walking reader can reach. This runs on every
         * turn, so keys waiting for their grace period come free even when
         * no other key can be changed. */
        uint64_t oldest = UINT64_MAX;
        // Finds the earliest epoch in which a reader is still walking. With all readers idle it
        // stays at UINT64_MAX, and everything retired can go back.
        for (auto &a : shared.active) {
            const uint64_t e = a.load();
            if (e != 0 && e < oldest) oldest = e;
        }
        size_t kept = 0;
        for (Retired &x : retired) {
            // A node removed in epoch 5 can be reached by readers that published 5 or less, since
            // the epoch became 6 after it was unlinked. Once the oldest walking reader shows 6 the
            // node is out of reach; with less-than-or-equal here a reader still in 5 could stand
            // on it.
            if (x.epoch < oldest) {
                // Marked while the node still belongs to the writer; after deleteNode it is the
                // pool's and may be handed out again.
                x.node->userData = &g_dead;
                REDASkiplist_deleteNode(&list, x.node);
                pendingFree[x.record->key[0]] = false;
            } else {
                // Packs the entries that must wait to the front of the same vector. kept cannot
                // overtake the entry being read, so nothing is overwritten before it has been
                // looked at.
                retired[kept++] = x;
            }
        }
        retired.resize(kept);

        const uint32_t key = random() % KEYS;
        Record *r = &records[key];
        if (key % ANCHOR == 0) continue; /* anchors stay */
        if (pendingFree[key]) continue; /* its record is still marked */
        if (present[key]) {
            REDASkiplistNode *node = REDASkiplist_removeNodeEA(&list, r);
            ASSERT_NE(node, nullptr);
            // The node is unlinked first and the epoch raised after. A reader that publishes the
            // new epoch thus starts from a list without the node. fetch_add returns the value
            // before the increment, which becomes the node's retirement epoch.
            retired.push_back({node, shared.epoch.fetch_add(1), r});
            present[key] = false;
            pendingFree[key] = true;
        } else {
            ASSERT_NE(REDASkiplist_assertNodeEA(&list, nullptr, r, 0, 0), nullptr);
            present[key] = true;
        }
        ++operations;
    }
    shared.stop.store(true);
    for (std::thread &t : readers) t.join();
    EXPECT_LT(std::chrono::steady_clock::now(), hardDeadline);
    // With the readers joined nobody can stand on these nodes, so they go back without an epoch
    // check.
    for (Retired &x : retired) REDASkiplist_deleteNode(&list, x.node);
    EXPECT_EQ(shared.faults.load(), 0);
    // Guards against a run that passes because readers and writer hardly worked. The operation
    // bound below matters when the hard deadline cut the loop short.
    EXPECT_GT(shared.walks.load(), 100);
    EXPECT_GT(operations, 1000);
    std::map<uint32_t, Record *> expected;
    for (uint32_t i = 0; i < KEYS; ++i)
        if (present[i]) expected[i] = &records[i];
    expectInvariants(&list, expected);
    REDASkiplist_finalize(&list);
}

TEST(SkiplistTest, SafeAllocatorServesListsOnSeveralThreads)
{
    // Declared before the threads and joined with them below, so the shared pools outlive each
    // thread's list.
    Allocator allocator(8, 16, true);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // An ASSERT in here would leave just the lambda, so problems are counted in the atomic and
        // checked once after the joins.
        threads.emplace_back([&allocator, &failures, t] {
            REDASkiplist list; /* each thread's list is its own */
            if (!REDASkiplist_init(&list, &allocator.description,
                                   REDAOrderedDataType_compareUInt, nullptr,
                                   0, 0)) {
                ++failures;
                return;
            }
            std::vector<Record> records(300);
            for (int round = 0; round < 20; ++round) {
                for (uint32_t i = 0; i < records.size(); ++i) {
                    // Rewrites the record's key, which is allowed because the previous round
                    // removed every node that pointed at it. The factor 7 keeps the keys distinct,
                    // so a round must end with exactly 300 nodes.
                    records[i] = Record{{i * 7 + static_cast<uint32_t>(t)}, ALIVE};
                    if (!REDASkiplist_assertNodeEA(&list, nullptr, &records[i], 0, 0))
                        ++failures;
                }
                if (list.nodeCount != 300) ++failures;
                // Emptying the list in every round sends the nodes back to the shared pools, so
                // the threads keep taking and returning nodes at the same time.
                for (Record &r : records)
                    REDASkiplist_deleteNode(&list,
                                            REDASkiplist_removeNodeEA(&list, &r));
            }
            REDASkiplist_finalize(&list);
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
