/*
 * Builds hashed skiplists over several bucket counts and hash functions, then checks bucket
 * choice, node counts, iteration, error logging, statistics and creation under allocation failure.
 * Lists are created from an allocator's description, so they are deleted before that allocator is.
 * A key's hash picks a bucket and the comparison function orders the keys within it, so the tests
 * look at both the bucket index and the key found there. A randomized run uses std::map as its
 * reference model, and the last test reads the node count from one thread while another changes
 * the list.
 */
#include "datastruct/HashedSkiplist.h"

#include "datastruct/OrderedDataType.h"

#include "support/FailureSweep.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

namespace {

/* A description over the default allocator, deleted with it. */
struct Allocator {
    REDASkiplistDescription description;
    Allocator()
    {
        // Non-fatal on purpose: the ASSERT_ macros return from the enclosing function, which a
        // constructor does not allow.
        EXPECT_EQ(REDASkiplist_newDefaultAllocator(&description, 6, 16), 1);
    }
    ~Allocator() { REDASkiplist_deleteDefaultAllocator(&description); }
};

// Reads the key as the first int32_t behind userData, so it also works for the five-word records
// of the randomized test.
int32_t keyOf(const REDASkiplistNode *node)
{
    return *static_cast<const int32_t *>(node->userData);
}

/* Every key in iteration order (bucket by bucket) with its bucket. */
std::vector<std::pair<int, int32_t>> iterate(const REDAHashedSkiplist *list)
{
    std::vector<std::pair<int, int32_t>> seen;
    // The head is a position in front of the first node and carries no entry, so the walk asks for
    // its successor before it reads a key.
    REDASkiplistNode *position = list->buckets[0]->head;
    for (;;) {
        REDASkiplistNode *next = REDASkiplistNode_getNext(position);
        if (next == nullptr) {
            // At the end of a bucket this moves position to the first node of the next bucket that
            // has one. When none is left it returns zero and sets position to null, which ends the
            // walk.
            if (!REDAHashedSkiplist_gotoFirstNodeInNextBucketInternal(list,
                                                                     &position)) {
                EXPECT_EQ(position, nullptr);
                break;
            }
            next = position;
        }
        seen.emplace_back(next->bucketIndex, keyOf(next));
        position = next;
    }
    return seen;
}

// Leaves the valid range 0 to bucketCount - 1 on both sides, by the smallest step each way. With 8
// buckets, key 13 gives 5, a negative key gives -1 and key 200 gives 8.
int badHash(const void *key, int bucketCount)
{
    const int32_t k = *static_cast<const int32_t *>(key);
    return k < 0 ? -1 : (k > 100 ? bucketCount : k % bucketCount);
}

TEST(HashedSkiplistTest, BucketsAndHashes)
{
    Allocator allocator;
    // Three buckets or fewer, or no definition at all, give a list with a single bucket; four is
    // the smallest count that is kept as asked.
    const struct {
        REDAHashDefinition definition;
        bool withDefinition;
        int buckets;
    } shapes[] = {
        {{REDAHash_hashSimpleInt, 3}, true, 1},
        {{REDAHash_hashSimpleInt, 2}, true, 1},
        {{nullptr, 0}, false, 1},
        {{REDAHash_hashSimpleInt, 4}, true, 4},
        {{REDAHash_hashSimpleInt, 17}, true, 17},
    };
    for (const auto &s : shapes) {
        REDAHashedSkiplist *list = REDAHashedSkiplist_new(
            &allocator.description, REDAOrderedDataType_compareInt,
            s.withDefinition ? &s.definition : nullptr);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->bucketCount, s.buckets);
        // A single-bucket list stores no hash even when the definition supplied one, so code that
        // calls list->hash has to check the bucket count first.
        EXPECT_EQ(list->hash, s.buckets == 1 ? nullptr : s.definition.hash);
        for (int i = 0; i < list->bucketCount; ++i)
            EXPECT_EQ(list->buckets[i]->head->bucketIndex, i);
        REDAHashedSkiplist_delete(list);
    }

    REDAHashDefinition four = {REDAHash_hashSimpleInt, 4};
    REDAHashedSkiplist *list = REDAHashedSkiplist_new(
        &allocator.description, REDAOrderedDataType_compareInt, &four);
    ASSERT_NE(list, nullptr);
    // Negative keys land in the bucket of their absolute value: -7 goes to 7 % 4 = 3. Both buckets
    // thus hold two different keys, and only the comparison can tell them apart.
    int32_t keys[] = {4, -4, 7, -7};
    const int buckets[] = {0, 0, 3, 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(REDAHashedSkiplist_getBucketIndex(list, &keys[i]), buckets[i]);
        int existed = -1;
        REDASkiplistNode *node =
            REDAHashedSkiplist_assertNodeEA(list, &existed, &keys[i], 0);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(existed, 0);
        EXPECT_EQ(node->bucketIndex, buckets[i]);
    }
    EXPECT_EQ(list->nodeCount, 4);
    int existed = -1;
    // A separate variable with an equal value shows that keys are matched by content and not by
    // address. The existing node comes back, existed becomes 1 and the count stays at 4.
    int32_t again = 7;
    EXPECT_EQ(keyOf(REDAHashedSkiplist_assertNodeEA(list, &existed, &again, 0)),
              7);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(list->nodeCount, 4);
    // 11 % 4 is 3, the bucket that already holds 7 and -7, so the removal has to search a filled
    // bucket and still report nothing found.
    int32_t absent = 11;
    EXPECT_EQ(REDAHashedSkiplist_removeNodeEA(list, &absent), nullptr);
    EXPECT_EQ(list->nodeCount, 4);
    // Removal unlinks the node and lowers the count but does not release the node. The caller owns
    // it from here and hands it back with deleteNode.
    REDASkiplistNode *removed = REDAHashedSkiplist_removeNodeEA(list, &again);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(list->nodeCount, 3);
    EXPECT_EQ(REDAHashedSkiplist_findNodeEA(list, &again), nullptr);
    REDAHashedSkiplist_deleteNode(list, removed);
    // Clearing empties the buckets but keeps the list usable, as the iteration after it shows; the
    // list itself still has to be deleted.
    REDAHashedSkiplist_clearEA(list);
    EXPECT_EQ(list->nodeCount, 0);
    EXPECT_TRUE(iterate(list).empty());
    REDAHashedSkiplist_delete(list);
    // Both calls must accept a null list and do nothing.
    REDAHashedSkiplist_delete(nullptr);
    REDAHashedSkiplist_clearEA(nullptr);
}

TEST(HashedSkiplistTest, IterationSkipsEmptyBuckets)
{
    Allocator allocator;
    REDAHashDefinition four = {REDAHash_hashSimpleInt, 4};
    REDAHashedSkiplist *list = REDAHashedSkiplist_new(
        &allocator.description, REDAOrderedDataType_compareInt, &four);
    ASSERT_NE(list, nullptr);
    // 9, 1 and 5 fall into bucket 1 and 3, 11 and -3 into bucket 3. Buckets 0 and 2 stay empty, so
    // the walk must skip one at its very start and one in the middle.
    int32_t keys[] = {9, 1, 5, 3, 11, -3};
    for (int32_t &k : keys)
        ASSERT_NE(REDAHashedSkiplist_assertNodeEA(list, nullptr, &k, 0), nullptr);
    // Order is by bucket first and by signed key within a bucket, so -3 comes after 9 although it
    // is the smallest key.
    const std::vector<std::pair<int, int32_t>> expected = {
        {1, 1}, {1, 5}, {1, 9}, {3, -3}, {3, 3}, {3, 11}};
    EXPECT_EQ(iterate(list), expected);
    REDAHashedSkiplist_delete(list);
}

TEST(HashedSkiplistTest, CustomHashResultIsRangeChecked)
{
    Allocator allocator;
    REDAHashDefinition definition = {badHash, 8};
    REDAHashedSkiplist *list = REDAHashedSkiplist_new(
        &allocator.description, REDAOrderedDataType_compareInt, &definition);
    ASSERT_NE(list, nullptr);
    int32_t good = 13, negative = -1, tooLarge = 200;
    REDASkiplistNode *node = REDAHashedSkiplist_assertNodeEA(list, nullptr, &good, 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->bucketIndex, 5);
    LogCapture capture;
    for (int32_t *key : {&negative, &tooLarge}) {
        // The start value -1 is neither of the two results, so finding it unchanged proves that a
        // refused insertion does not write to existed.
        int existed = -1;
        EXPECT_EQ(REDAHashedSkiplist_assertNodeEA(list, &existed, key, 0), nullptr);
        EXPECT_EQ(existed, -1);
        EXPECT_EQ(REDAHashedSkiplist_removeNodeEA(list, key), nullptr);
        EXPECT_EQ(REDAHashedSkiplist_findNodeEA(list, key), nullptr);
    }
    EXPECT_EQ(list->nodeCount, 1);
    // Two bad keys times three operations, with one message per refused call. The valid insertion
    // of 13 happened before the capture began.
    EXPECT_EQ(capture.lines().size(), 6u);
    EXPECT_EQ(capture.lines()[0],
              "REDAHashedSkiplist_getBucketIndex:!hash result out of range\n");
    REDAHashedSkiplist_delete(list);
}

/* Buckets without a hash would send the first lookup through NULL: creation
 * refuses such a definition; with 3 buckets or fewer it is no definition. */
TEST(HashedSkiplistTest, DefinitionWithoutHashIsRefused)
{
    Allocator allocator;
    LogCapture capture;
    const REDAHashDefinition none = {nullptr, 8};
    EXPECT_EQ(REDAHashedSkiplist_new(&allocator.description,
                                     REDAOrderedDataType_compareInt, &none),
              nullptr);
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{
                  "REDAHashedSkiplist_new:!precondition: definition->hash == NULL\n"});
    // The same missing hash is accepted here because 3 buckets collapse into one, and a single
    // bucket needs no hash. Insert, find and remove then work without calling one.
    const REDAHashDefinition few = {nullptr, 3};
    REDAHashedSkiplist *list = REDAHashedSkiplist_new(
        &allocator.description, REDAOrderedDataType_compareInt, &few);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->bucketCount, 1);
    int32_t key = 42;
    EXPECT_NE(REDAHashedSkiplist_assertNodeEA(list, nullptr, &key, 0), nullptr);
    EXPECT_NE(REDAHashedSkiplist_findNodeEA(list, &key), nullptr);
    REDASkiplistNode *node = REDAHashedSkiplist_removeNodeEA(list, &key);
    ASSERT_NE(node, nullptr);
    REDAHashedSkiplist_deleteNode(list, node);
    REDAHashedSkiplist_delete(list);
}

TEST(HashedSkiplistTest, RandomizedRunsAgreeWithStdMap)
{
    /* In-place simple hashes give the function's bucket; a custom hash goes
     * through the call. */
    auto customHash = [](const void *key, int bucketCount) {
        // Unsigned arithmetic makes the product wrap and keeps the remainder in 0 to bucketCount -
        // 1; a signed remainder could be negative and would be refused as out of range.
        return static_cast<int>(*static_cast<const uint32_t *>(key) * 2654435761u %
                                static_cast<uint32_t>(bucketCount));
    };
    const REDAHashDefinition definitions[] = {
        {REDAHash_hashSimpleInt, 1},     {REDAHash_hashSimpleInt, 7},
        {REDAHash_hashSimpleDoubleInt, 16}, {REDAHash_hashSimpleTripleInt, 5},
        {REDAHash_hashSimpleQuadInt, 9}, {REDAHash_hashSimpleFiveInt, 4},
        {customHash, 13},
    };
    Allocator allocator;
    // Each record is five words long, enough input for the widest hash in the table. Word 0 is the
    // unique key, from -200 to 199, and the other words only influence the bucket.
    std::vector<std::vector<int32_t>> records(400, std::vector<int32_t>(5));
    // The fixed seed makes a failing run repeatable.
    std::mt19937 random(7);
    for (size_t i = 0; i < records.size(); ++i) {
        records[i][0] = static_cast<int32_t>(i) - 200;
        for (int w = 1; w < 5; ++w) records[i][w] = static_cast<int32_t>(random());
    }
    for (const REDAHashDefinition &d : definitions) {
        // The bucket counts in the table all differ, so the count alone identifies the failing
        // definition.
        SCOPED_TRACE(d.bucketCount);
        REDAHashedSkiplist *list = REDAHashedSkiplist_new(
            &allocator.description, REDAOrderedDataType_compareInt, &d);
        ASSERT_NE(list, nullptr);
        std::map<int32_t, int32_t *> expected;
        for (int op = 0; op < 4000; ++op) {
            int32_t *key = records[random() % records.size()].data();
            // The definition with one bucket leaves the list without a hash, so there is no
            // function result to compare with.
            if (list->bucketCount > 1) {
                ASSERT_EQ(REDAHashedSkiplist_getBucketIndex(list, key),
                          d.hash(key, d.bucketCount));
            }
            if (random() % 2) {
                int existed = -1;
                REDASkiplistNode *node =
                    REDAHashedSkiplist_assertNodeEA(list, &existed, key, 0);
                ASSERT_NE(node, nullptr);
                // The model is consulted before it is updated, so its count of 0 or 1 is exactly
                // the existed flag that insertion has to report.
                EXPECT_EQ(existed, static_cast<int>(expected.count(*key)));
                expected[*key] = key;
            } else {
                REDASkiplistNode *node = REDAHashedSkiplist_removeNodeEA(list, key);
                EXPECT_EQ(node != nullptr, expected.count(*key) == 1);
                // When the key was absent, node is null here, so deleteNode is exercised with null
                // as well.
                REDAHashedSkiplist_deleteNode(list, node);
                expected.erase(*key);
            }
            ASSERT_EQ(list->nodeCount, static_cast<int>(expected.size()));
        }
        // Iteration follows buckets and not overall key order, so the keys are collected in a set
        // before they are compared with the model.
        std::set<int32_t> seen;
        int previousBucket = -1;
        int32_t previousKey = INT32_MIN;
        for (const auto &entry : iterate(list)) {
            // Keys must rise strictly within a bucket, which also exposes a duplicate that the set
            // would hide. The start value -1 matches no bucket, so the first entry skips this
            // check.
            if (entry.first == previousBucket) {
                EXPECT_GT(entry.second, previousKey);
            }
            EXPECT_GE(entry.first, previousBucket);
            previousBucket = entry.first;
            previousKey = entry.second;
            seen.insert(entry.second);
        }
        std::set<int32_t> wanted;
        for (const auto &e : expected) wanted.insert(e.first);
        EXPECT_EQ(seen, wanted);
        REDAHashedSkiplist_delete(list);
    }
}

TEST(HashedSkiplistTest, InfoAndFailureSweep)
{
    Allocator allocator;
    REDAHashDefinition four = {REDAHash_hashSimpleInt, 4};
    REDAHashedSkiplist *list = REDAHashedSkiplist_new(
        &allocator.description, REDAOrderedDataType_compareInt, &four);
    ASSERT_NE(list, nullptr);
    // 1 and 5 share bucket 1 and 3 goes to bucket 3, which gives the printed distribution 2@1 1@3;
    // empty buckets are left out of that line.
    int32_t keys[] = {1, 5, 3};
    for (int32_t &k : keys) REDAHashedSkiplist_assertNodeEA(list, nullptr, &k, 0);
    REDAHashedSkiplistInfo *info = REDAHashedSkiplistInfo_new(list);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->nodeCount, 3);
    EXPECT_EQ(info->bucketCount, 4);
    // The total is the list structure, its array of four bucket pointers and the memory reported
    // for each bucket.
    int memory = static_cast<int>(sizeof(REDAHashedSkiplist) +
                                  4 * sizeof(REDASkiplist *));
    for (int i = 0; i < 4; ++i) memory += info->bucketInfo[i].memory;
    EXPECT_EQ(info->memory, memory);
    LogCapture capture;
    REDAHashedSkiplistInfo_print(info, 1);
    char header[80];
    // The pointer text depends on the platform, so the expected header is formatted with the same
    // conversion instead of being written out.
    std::snprintf(header, sizeof header, " HASHEDSKIPLISTINFO FOR LIST 0x%p\n",
                  static_cast<void *>(list));
    EXPECT_EQ(capture.debugLines(),
              (std::vector<std::string>{
                  header, "   number of nodes        : 3\n",
                  "   number of buckets      : 4\n",
                  "     (nodes@bucket : 2@1 1@3)\n",
                  "   memory consumption     : " + std::to_string(memory) +
                      " bytes (list overhead and current nodes)\n"}));
    REDAHashedSkiplistInfo_delete(info);
    // This variant fills storage owned by the caller and returns its address. Such an object is
    // finalized and not deleted, since only its contents may be released.
    REDAHashedSkiplistInfo local;
    ASSERT_EQ(REDAHashedSkiplistInfo_get(list, &local), &local);
    EXPECT_EQ(local.bucketInfo[1].nodeCount, 2);
    REDAHashedSkiplistInfo_finalize(&local);
    REDAHashedSkiplist_delete(list);

    /* Heads come from the pools; a small allocator makes them grow. */
    REDASkiplistDescription small;
    ASSERT_EQ(REDASkiplist_newDefaultAllocator(&small, 2, 1), 1);
    REDAHashDefinition eight = {REDAHash_hashSimpleInt, 8};
    // The sweep receives a way to create the list and the matching way to delete it. The small
    // allocator has to outlive the whole sweep, so it is deleted last.
    EXPECT_GT(sweepAllocationFailures(
                  "hashed skiplist",
                  [&] {
                      return REDAHashedSkiplist_new(
                          &small, REDAOrderedDataType_compareInt, &eight);
                  },
                  REDAHashedSkiplist_delete),
              9);
    REDASkiplist_deleteDefaultAllocator(&small);
}

/* Regression: the node count was changed with plain increments while
 * readers load it without the lock (a data race that ThreadSanitizer
 * reports). A reader samples the count while one writer inserts and removes;
 * every sample lies in range and the final count is exact. */
TEST(HashedSkiplistTest, NodeCountIsReadWhileTheWriterChangesIt)
{
    constexpr int KEYS = 64;
    Allocator allocator;
    REDAHashDefinition definition{REDAHash_hashSimpleInt, 8};
    REDAHashedSkiplist *list = REDAHashedSkiplist_new(
        &allocator.description, REDAOrderedDataType_compareUInt, &definition);
    ASSERT_NE(list, nullptr);
    std::vector<int32_t> keys(KEYS);
    // The keys are 0 to 63, so the unsigned comparison orders them like a signed one, and at most
    // 64 nodes can exist at once.
    for (int i = 0; i < KEYS; ++i) keys[i] = i;
    std::atomic<bool> stop{false};
    // The reader only counts violations; the main thread checks the total after the join.
    std::atomic<int> outOfRange{0};
    // The main thread waits for this to leave zero before it sets stop, so the test cannot pass
    // without the reader having sampled at least once.
    std::atomic<long> samples{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const int count = REDAHashedSkiplist_getNodeCount(list);
            if (count < 0 || count > KEYS) ++outOfRange;
            ++samples;
        }
    });
    std::mt19937 random(5);
    // Mirrors the keys in the list and decides each step: a key that is present is removed, an
    // absent one is inserted. Only the writing thread touches it, so it needs no lock.
    std::set<int32_t> present;
    for (int step = 0; step < 20000; ++step) {
        const int32_t key = static_cast<int32_t>(random() % KEYS);
        if (present.count(key)) {
            REDASkiplistNode *node = REDAHashedSkiplist_removeNodeEA(list, &key);
            ASSERT_NE(node, nullptr);
            REDAHashedSkiplist_deleteNode(list, node);
            present.erase(key);
        } else {
            // Insertion gets the address in keys, which stays valid for the whole run, whereas the
            // local key ends with this step.
            ASSERT_NE(REDAHashedSkiplist_assertNodeEA(list, nullptr, &keys[key], 0),
                      nullptr);
            present.insert(key);
        }
    }
    while (samples.load() == 0) std::this_thread::yield();
    stop = true;
    // After the join no other thread uses the list, so the exact count can be compared and the
    // list deleted.
    reader.join();
    EXPECT_EQ(outOfRange.load(), 0);
    EXPECT_EQ(REDAHashedSkiplist_getNodeCount(list), static_cast<int>(present.size()));
    REDAHashedSkiplist_delete(list);
}

}  // namespace
