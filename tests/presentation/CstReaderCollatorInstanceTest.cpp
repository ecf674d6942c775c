/* Keyed reader queue instances: the keyed-entry hash and order, creation of
 * the instance members, finding and creating instances within their limits,
 * reuse of unregistered keyed entries, keys by key kind and key buffers,
 * entries per instance, removal and the instance iteration. */
#include "presentation/CstReaderCollatorImpl.h"

#include "CstReaderCollatorTestSupport.h"
#include "KeyedTestTypePlugin.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace {

using jixtest::KeyedTestSample;
using jixtest::KeyedTestType;
using jixtest::newCstReaderCollator;

// Packs n with its highest octet first into octets 0 to 3 and leaves the other twelve zero, so
// different n give different hashes at the default length. 0xA1B2C3D4 becomes A1 B2 C3 D4, which
// the handle test at the end reads back octet by octet. A length below 4 would cut off part of n.
PRESCstReaderCollatorKeyHash keyHashOf(uint32_t n, int32_t length = 16)
{
    PRESCstReaderCollatorKeyHash h;
    std::memset(&h, 0, sizeof h);
    h.value[0] = static_cast<uint8_t>(n >> 24);
    h.value[1] = static_cast<uint8_t>(n >> 16);
    h.value[2] = static_cast<uint8_t>(n >> 8);
    h.value[3] = static_cast<uint8_t>(n);
    h.length = length;
    return h;
}

// Adds key-numbered shorthands to the base fixture. They all work on the member queue, so a test
// must call create() or set queue itself before using one, and settings in property have to be in
// place before that.
class CstReaderCollatorInstanceTest : public jixtest::CstReaderCollatorFixture {
protected:
    /* An entry of key n carrying sample (or no data when sample is NULL). */
    PRESCstReaderCollatorEntry entryOf(uint32_t n, KeyedTestSample *sample)
    {
        // The entry keeps the sample's address and does not copy it, so the sample must outlive
        // the call that receives the entry. The hash comes from n alone; a sample with another key
        // value does not change which instance is meant.
        PRESCstReaderCollatorEntry e;
        std::memset(&e, 0, sizeof e);
        e.keyHash = keyHashOf(n);
        if (sample != nullptr) {
            e.hasData = 1;
            e.firstSample.hasData = 1;
            e.firstSample.userData = sample;
        }
        e.sampleCount = 1;
        return e;
    }
    // Asserts the instance of key n and returns its keyed entry, or null on failure. With no
    // sample given, a local one with key n is used, which lives just until the call returns. With
    // reg 0 an entry that exists without a registered instance is returned as it is.
    PRESCstReaderCollatorKeyedEntry *assertKey(uint32_t n, int32_t *existed = nullptr,
                                               int32_t *registered = nullptr, int reg = 1,
                                               KeyedTestSample *sample = nullptr)
    {
        KeyedTestSample s = jixtest::keyedTestSample(static_cast<int32_t>(n));
        PRESCstReaderCollatorEntry e = entryOf(n, sample != nullptr ? sample : &s);
        return PRESCstReaderCollator_assertInstance(queue, existed, registered, &e, nullptr, now,
                                                    nullptr, reg);
    }
    // Looks up the keyed entry, not the registered instance. A non-null result can still have a
    // null registeredInstance, when the instance was unregistered and its keyed entry kept.
    PRESCstReaderCollatorKeyedEntry *find(uint32_t n)
    {
        const PRESCstReaderCollatorKeyHash h = keyHashOf(n);
        return PRESCstReaderCollator_findInstance(queue, &h);
    }
    /* Unregisters the instance of key n as a caller does once it is empty
     * and not alive. */
    int unregister(uint32_t n)
    {
        // Returns 0 for an unknown key and for one already unregistered. The queue itself decides
        // whether the keyed entry goes too: removeKeyed is passed on to the removal. removeNow is
        // read by nobody here, so an instance is removed even if its state is still alive.
        PRESCstReaderCollatorKeyedEntry *k = find(n);
        if (k == nullptr || k->registeredInstance == nullptr) return 0;
        int32_t removeNow = 0, removeKeyed = 0;
        PRESCstReaderCollator_canInstanceBeRemoved(queue, k->registeredInstance, &removeNow,
                                                   &removeKeyed);
        return PRESCstReaderCollator_removeInstance(queue, k, removeKeyed);
    }
    // Counts the registered instances by a full begin, get, end pass. Keyed entries kept without
    // an instance are not met, so the count can be lower than the node count of keyedList. The set
    // catches an instance returned twice, which a bare count could hide behind a missed one.
    int countIterated()
    {
        std::set<const void *> seen;
        PRESCstReaderCollator_beginInstanceIteration(queue);
        int count = 0;
        while (PRESCstReaderCollatorRegisteredInstanceEntry *r =
                   PRESCstReaderCollator_getInstanceIteration(queue)) {
            EXPECT_TRUE(seen.insert(r).second) << "instance met twice";
            ++count;
        }
        PRESCstReaderCollator_endInstanceIteration(queue);
        return count;
    }
    // Walks the links by hand, so that the result can be held against registeredInstanceCount and
    // against the iteration. The three must agree, also after a failed assert.
    int registeredListLength() const
    {
        int n = 0;
        for (auto *r = queue->registeredInstancesHead; r != nullptr; r = r->next) ++n;
        return n;
    }

    // A fixed time handed to each assert through the helpers, so that the deadline base of a new
    // instance can be compared exactly.
    JIXNtpTime now = {100, 5};
};

/* ------------------------------------------------------------------------
 * Hash and order */

TEST(CstReaderCollatorKeyedEntryTest, HashMatchesGoldenValues)
{
    // One octet string with the expected bucket for each of three bucket counts: a power of two, a
    // small odd number and the largest int32. The expected values are fixed constants, so any
    // change to the hash shows here.
    struct Row {
        std::vector<uint8_t> octets;
        int buckets[3];
        int expected[3];
    };
    // The parentheses matter: ones holds sixteen octets of 0xFF, whereas braces would make a
    // vector of two elements. With its fourth octet set, one equals the hash that keyHashOf(1)
    // builds.
    std::vector<uint8_t> counting(16), ones(16, 0xFF), one(16, 0);
    for (int i = 0; i < 16; ++i) counting[i] = static_cast<uint8_t>(i);
    one[3] = 1;
    const Row rows[] = {
        {counting, {1024, 7, 2147483647}, {8, 6, 2142561647}},
        {ones, {1024, 7, 2147483647}, {512, 0, 1762434888}},
        {one, {1024, 7, 2147483647}, {257, 1, 1715278602}},
        {{0x80, 1, 2, 3}, {1024, 7, 2147483647}, {898, 6, 1156132018}},
    };
    for (const Row &row : rows) {
        PRESCstReaderCollatorKeyedEntry k;
        std::memset(&k, 0, sizeof k);
        // Copies as many octets as the row has, at most the 16 that the other rows use. The
        // four-octet row leaves the rest zero and has length 4, which covers a key shorter than
        // the array.
        std::memcpy(k.keyHash.value, row.octets.data(), row.octets.size());
        k.keyHash.length = static_cast<int32_t>(row.octets.size());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(row.expected[i], PRESCstReaderCollatorKeyedEntry_hash(&k, row.buckets[i]))
                << "row of " << row.octets.size() << " octets, " << row.buckets[i] << " buckets";
        }
        // With a single bucket, 0 is the sole valid index, whatever the octets are.
        EXPECT_EQ(0, PRESCstReaderCollatorKeyedEntry_hash(&k, 1));
    }
}

TEST(CstReaderCollatorKeyedEntryTest, OrdersByLengthThenUnsignedOctets)
{
    // Zeroing matters beyond tidiness: both lengths start at 0, which is the first case checked.
    PRESCstReaderCollatorKeyedEntry a, b;
    std::memset(&a, 0, sizeof a);
    std::memset(&b, 0, sizeof b);
    /* Zero lengths are equal whatever the octets, and hash to bucket 0. */
    a.keyHash.value[0] = 9;
    EXPECT_EQ(0, PRESCstReaderCollatorKeyedEntry_compare(&a, &b));
    EXPECT_EQ(0, PRESCstReaderCollatorKeyedEntry_hash(&a, 1024));
    /* The shorter first, even with greater octets. */
    a.keyHash.length = 4;
    b.keyHash.length = 16;
    // Here a starts with octet 9 and b with 0, so comparing octets first would put a last. Length
    // 4 against 16 decides before any octet is looked at, and swapping the arguments must flip the
    // sign.
    EXPECT_EQ(-1, PRESCstReaderCollatorKeyedEntry_compare(&a, &b));
    EXPECT_EQ(1, PRESCstReaderCollatorKeyedEntry_compare(&b, &a));
    /* Equal lengths: octets unsigned (0x80 after 0x7F). */
    a.keyHash.length = 16;
    // 0x80 is 128 unsigned but -128 as a signed char. A comparison through signed char would put
    // it before 0x7F, which is 127, and return -1 instead of 1.
    a.keyHash.value[0] = 0x80;
    b.keyHash.value[0] = 0x7F;
    EXPECT_EQ(1, PRESCstReaderCollatorKeyedEntry_compare(&a, &b));
    b.keyHash.value[0] = 0x80;
    EXPECT_EQ(0, PRESCstReaderCollatorKeyedEntry_compare(&a, &b));
}

/* ------------------------------------------------------------------------
 * Creation of the instance members */

TEST_F(CstReaderCollatorInstanceTest, CreationCases)
{
    // What a key setting should produce at creation: keyPool tells whether a serialized key pool
    // exists, and capped whether poolBufferMaxSize is what limits its buffers.
    struct Row {
        const char *name;
        int32_t keyKind;
        uint32_t maxKeySize;
        int32_t poolBufferMaxSize;
        bool keyPool;
        int32_t capped;
    };
    // A pool is expected for a user key of nonzero size. It counts as capped when
    // poolBufferMaxSize is not negative and lies below the key size: with a 12-octet key, 0 and 8
    // cap it, 64 does not, and -1 means no cap.
    const Row rows[] = {
        {"user key, uncapped", PRES_TYPEPLUGIN_USER_KEY, 12, -1, true, 0},
        {"user key, capped at 0", PRES_TYPEPLUGIN_USER_KEY, 12, 0, true, 1},
        {"user key, capped at 8", PRES_TYPEPLUGIN_USER_KEY, 12, 8, true, 1},
        {"user key, cap above the key", PRES_TYPEPLUGIN_USER_KEY, 12, 64, true, 0},
        {"user key of size 0", PRES_TYPEPLUGIN_USER_KEY, 0, -1, false, 0},
        {"key hash key", PRES_TYPEPLUGIN_GUID_KEY, 12, -1, false, 0},
        {"no key", PRES_TYPEPLUGIN_NO_KEY, 12, -1, false, 0},
    };
    for (const Row &row : rows) {
        // The key kind and size are settings of the test type, assigned through the returned
        // references. They must be set before the queue is made, because the pool checked below is
        // built during creation.
        KeyedTestType::keyKind() = row.keyKind;
        KeyedTestType::maxKeySize() = row.maxKeySize;
        property.poolBufferMaxSize = row.poolBufferMaxSize;
        PRESCstReaderCollator *q = newCstReaderCollator(&property, &plugin);
        ASSERT_NE(q, nullptr) << row.name;
        EXPECT_EQ(row.keyPool, q->serializedKeyPool != nullptr) << row.name;
        // Without a pool the recorded maximum is 0, even for the rows whose type reports a maximum
        // of 12.
        EXPECT_EQ(row.keyPool ? static_cast<int32_t>(row.maxKeySize) : 0, q->maxSerializedKeySize)
            << row.name;
        EXPECT_EQ(row.capped, q->keyPoolCappedByBufferMaxSize) << row.name;
        EXPECT_EQ(nullptr, q->filteredSampleCountPerInstancePool) << row.name;
        // This queue is a local one and not the fixture's member, so each pass has to delete it
        // itself.
        PRESCstReaderCollator_delete(q);
    }
}

TEST_F(CstReaderCollatorInstanceTest, CreationWithAllMaximaUnlimitedAndFilterSlots)
{
    // For these maxima -1 stands for unlimited. Any size computed from them at creation has to
    // cope with a negative value instead of multiplying it.
    property.maxInstances = -1;
    property.maxTotalInstances = -1;
    property.maxRemoteVirtualWritersPerInstance = -1;
    property.maxQueryConditionFilters = 3;
    create();
    EXPECT_NE(nullptr, queue->filteredSampleCountPerInstancePool);
    ASSERT_NE(nullptr, assertKey(1));
    // Each registered instance gets one counter pair per possible query condition filter, here
    // three. They must start at zero because later counting builds on them.
    PRESCstReaderCollatorInstanceFilterCount *counts = find(1)->registeredInstance->filterCounts;
    ASSERT_NE(nullptr, counts);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, counts[i].readCount);
        EXPECT_EQ(0, counts[i].notReadCount);
    }
}

TEST_F(CstReaderCollatorInstanceTest, RefusesBucketCountsBelowOne)
{
    // Creation has to fail as a whole and return null, both for no buckets at all and for a
    // negative count.
    for (int32_t buckets : {0, -1}) {
        property.instanceHashBuckets = buckets;
        LogCapture log;
        EXPECT_EQ(nullptr, newCstReaderCollator(&property, &plugin));
        EXPECT_TRUE(log.contains("!init keyedList")) << log.text();
    }
}

TEST_F(CstReaderCollatorInstanceTest, RefusesVirtualWriterMaximumAboveInt32)
{
    // The two maxima are multiplied: 65536 * 65536 is 2^32, beyond the int32 maximum of 2^31 - 1,
    // so creation is refused. With 32767 instances the product is 2147418112 and is accepted,
    // which shows that the product counts and not the writer maximum alone.
    property.maxRemoteVirtualWritersPerInstance = 65536;
    property.maxTotalInstances = 65536;
    LogCapture log;
    EXPECT_EQ(nullptr, newCstReaderCollator(&property, &plugin));
    EXPECT_TRUE(log.contains("exceeded max virtual writers per instance")) << log.text();
    property.maxTotalInstances = 32767; /* 2^31 - 65536: fits */
    PRESCstReaderCollator *q = newCstReaderCollator(&property, &plugin);
    EXPECT_NE(nullptr, q);
    PRESCstReaderCollator_delete(q);
}

TEST_F(CstReaderCollatorInstanceTest, CreationAndFirstInstanceSurviveAllocationFailures)
{
    // A nonzero key size and two filters make creation set up the key pool and the filter count
    // pool as well, so their allocations are among those made to fail. Initial sizes of 1 force
    // the later instances to allocate instead of drawing on stock.
    KeyedTestType::maxKeySize() = 8;
    property.maxQueryConditionFilters = 2;
    property.initialInstances = 1;
    property.initialTotalInstances = 1;
    jixtest::sweepAllocationFailures(
        "keyed queue creation",
        [&]() { return newCstReaderCollator(&property, &plugin); },
        [](PRESCstReaderCollator *q) { PRESCstReaderCollator_delete(q); },
        jixtest::FailureLog::Required);
    /* Instances beyond the initial pools, and the instance index growing
     * from 16 slots to 32 and 64: each failure leaves the queue as it was,
     * with every instance made before found. */
    constexpr int COUNT = 20;
    // Each pass builds a new queue before arming, so the injected failure hits the asserts and not
    // the creation. The sweep goes on until next() reports that there is nothing more to try.
    for (jixtest::AllocationFailureSweep sweep("instances"); sweep.next();) {
        LogCapture log;
        PRESCstReaderCollator *q = newCstReaderCollator(&property, &plugin);
        ASSERT_NE(nullptr, q);
        // The helpers below work on the fixture's member, so the local queue is lent to it for
        // this pass.
        queue = q;
        sweep.arm();
        int made = 0;
        for (uint32_t n = 0; n < COUNT; ++n) {
            // Stopping at the first failure keeps the state simple to check: keys 0 to made - 1
            // must exist, and key made must not.
            if (assertKey(n) == nullptr) break;
            ++made;
        }
        // Disarming comes before the checks, since countIterated allocates too when it fills its
        // set. The returned flag must match whether all 20 instances were made.
        const bool complete = sweep.disarm();
        EXPECT_EQ(complete, made == COUNT);
        // Four separate records of the instances have to agree after a failure: the counter, the
        // keyed list, the linked list and the iteration. One that was updated before the failing
        // step and not rolled back would differ by one.
        EXPECT_EQ(made, queue->registeredInstanceCount);
        EXPECT_EQ(made, REDAHashedSkiplist_getNodeCount(queue->keyedList));
        EXPECT_EQ(made, registeredListLength());
        EXPECT_EQ(made, countIterated());
        for (int n = 0; n < made; ++n) EXPECT_NE(nullptr, find(static_cast<uint32_t>(n))) << n;
        if (made < COUNT) {
            EXPECT_EQ(nullptr, find(static_cast<uint32_t>(made)));
        }
        PRESCstReaderCollator_delete(q);
        // The queue was just deleted, so the member must not keep pointing at it.
        queue = nullptr;
    }
}

/* ------------------------------------------------------------------------
 * Finding, creating, iterating */

TEST_F(CstReaderCollatorInstanceTest, TenThousandInstancesFoundAndIterated)
{
    // One bucket puts all keys into a single chain, and 1024 spreads them. Results must be the
    // same either way, since the bucket count may affect speed but not what is found.
    for (int32_t buckets : {1, 1024}) {
        property.instanceHashBuckets = buckets;
        property.initialInstances = 16;
        property.initialTotalInstances = 16;
        create();
        constexpr uint32_t COUNT = 10000;
        for (uint32_t n = 0; n < COUNT; ++n) {
            int32_t existed = -1, registered = -1;
            // The product wraps modulo 2^32. As the multiplier is odd, different n still give
            // different keys, so existed must be 0 for all 10000, while the key octets are far
            // from sequential.
            ASSERT_NE(nullptr, assertKey(n * 2654435761u, &existed, &registered)) << n;
            EXPECT_EQ(0, existed);
            EXPECT_EQ(0, registered);
        }
        EXPECT_EQ(static_cast<int32_t>(COUNT), queue->registeredInstanceCount);
        for (uint32_t n = 0; n < COUNT; ++n) {
            PRESCstReaderCollatorKeyedEntry *k = find(n * 2654435761u);
            ASSERT_NE(nullptr, k) << n;
            // The two records point at each other, and following the links there and back must end
            // at the same keyed entry.
            EXPECT_EQ(k, k->registeredInstance->keyedEntry);
        }
        EXPECT_EQ(nullptr, find(1)); /* 1 is not a multiple's image here */
        EXPECT_EQ(static_cast<int>(COUNT), countIterated()) << buckets << " buckets";
        destroy();
    }
}

/* The instance index answers every lookup as the keyed list does, through
 * growth from 16 slots, removals that shift runs back, and key hashes of
 * every length (octets past the length do not count). A seeded model. */
TEST_F(CstReaderCollatorInstanceTest, InstanceIndexAgreesWithTheKeyedListThroughChurn)
{
    // Few buckets give long chains in the keyed list, and initial sizes of 1 make the index grow
    // during the run instead of starting large enough.
    property.instanceHashBuckets = 7;
    property.initialInstances = 1;
    property.initialTotalInstances = 1;
    create();
    uint64_t seed = 0x5eed1234u;
    auto random = [&seed]() {
        // A generator with a fixed seed, so a failing step occurs again on the next run. The
        // unsigned 64-bit arithmetic wraps by definition, and the shift keeps the upper 31 bits.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(seed >> 33);
    };
    /* A key from a small space, so inserts meet present keys and removals
     * meet absent ones; the normalized form is the model's key. */
    auto keyOf = [](uint32_t r, std::vector<uint8_t> *normalized) {
        PRESCstReaderCollatorKeyHash h;
        std::memset(&h, 0, sizeof h);
        h.length = static_cast<int32_t>(r % 18); /* 0..17: 17 reads as 16 octets */
        // Each octet takes two bits of r, so octets 8 to 15 repeat octets 0 to 7 until the next
        // line mixes higher bits into the last one. For r = 20 the length is 2 and the first two
        // octets are 0 and 2, which normalizes to {2, 0, 2}.
        for (int i = 0; i < 16; ++i) h.value[i] = static_cast<uint8_t>((r >> (i % 8)) & 3);
        h.value[15] ^= static_cast<uint8_t>(r >> 10);
        // The length goes in front, so equal octets with different lengths stay different keys,
        // also 16 and 17, which both read 16 octets. Octets past the length are left out: r = 0
        // and r = 18 both have length 0 and normalize to {0}, one and the same instance.
        normalized->assign(1, static_cast<uint8_t>(h.length));
        const int n = h.length > 16 ? 16 : h.length;
        normalized->insert(normalized->end(), h.value, h.value + n);
        return h;
    };
    std::map<std::vector<uint8_t>, PRESCstReaderCollatorKeyedEntry *> model;
    std::vector<uint8_t> normalized;
    for (int step = 0; step < 6000; ++step) {
        const uint32_t r = random() % 4096;
        PRESCstReaderCollatorKeyHash h = keyOf(r, &normalized);
        auto it = model.find(normalized);
        // Two steps out of three insert and one removes, so the queue fills up while entries keep
        // disappearing between others.
        if (random() % 3 != 0) {
            PRESCstReaderCollatorEntry e;
            std::memset(&e, 0, sizeof e);
            e.keyHash = h;
            /* Octets past the length vary: the same instance. */
            for (int32_t i = h.length < 0 ? 0 : h.length; i < 16 && step % 2 != 0; ++i) {
                // On odd steps the octets past the length are changed in the entry but not in h.
                // With length 2 that touches octets 2 to 15; with 16 or 17 the loop does not run.
                // The queue must still find the same instance.
                e.keyHash.value[i] ^= 0x5a;
            }
            int32_t existed = -1;
            PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_assertInstance(
                queue, &existed, nullptr, &e, nullptr, now, nullptr, 0);
            ASSERT_NE(nullptr, k) << "step " << step;
            EXPECT_EQ(it != model.end() ? 1 : 0, existed) << "step " << step;
            // For a key already present, the very same keyed entry must come back, not an equal
            // copy, since callers hold on to the pointer.
            if (it != model.end()) {
                EXPECT_EQ(it->second, k) << "step " << step;
            }
            model[normalized] = k;
        } else {
            // Removal reports 1 for a key that was there and 0 for one that was not. The model is
            // updated afterwards, because the expected value is taken from its state before the
            // step.
            EXPECT_EQ(it != model.end() ? 1 : 0,
                      PRESCstReaderCollator_removeInstanceEntry(queue, &h, 1))
                << "step " << step;
            if (it != model.end()) model.erase(it);
        }
        // The full comparison is done every 500 steps and once more at the very end, because each
        // round probes 4096 keys.
        if (step % 500 == 0 || step == 5999) {
            ASSERT_NE(nullptr, queue->instanceIndex) << "step " << step;
            EXPECT_EQ(static_cast<int32_t>(model.size()), queue->instanceIndexCount);
            EXPECT_EQ(static_cast<int>(model.size()),
                      REDAHashedSkiplist_getNodeCount(queue->keyedList));
            // The steps draw r below 4096, so this loop covers each key that could ever have been
            // inserted. Absent keys are probed as well, and a removal that broke a run of slots
            // would show as a null where the model has an entry.
            for (uint32_t k = 0; k < 4096; ++k) {
                PRESCstReaderCollatorKeyHash probe = keyOf(k, &normalized);
                auto found = model.find(normalized);
                PRESCstReaderCollatorKeyedEntry *expected =
                    found == model.end() ? nullptr : found->second;
                ASSERT_EQ(expected, PRESCstReaderCollator_findInstance(queue, &probe))
                    << "step " << step << " key " << k;
            }
        }
    }
    // The mask is the slot count minus one: 15 for the first 16 slots. A greater value proves that
    // the lookups above went through at least one growth.
    EXPECT_GT(queue->instanceIndexMask + 1, 16u); /* it grew */
}

TEST_F(CstReaderCollatorInstanceTest, ExistingInstanceIsReportedAndKeepsItsRecord)
{
    create();
    PRESCstReaderCollatorKeyedEntry *k = assertKey(7);
    ASSERT_NE(nullptr, k);
    PRESCstReaderCollatorRegisteredInstanceEntry *r = k->registeredInstance;
    EXPECT_EQ(now.sec, r->deadlineBase.sec);
    // INT32_MIN is the lowest value of the type, so a new instance starts with no owner strength
    // that another could fall below.
    EXPECT_EQ(INT32_MIN, r->ownerStrength);
    EXPECT_EQ(0u, r->viewState);
    EXPECT_EQ(0u, r->instanceState);
    int32_t existed = 0, registered = 0;
    // The fourth number is the object id. It is 4 here and 9 in the second writer below, so the
    // later checks can tell which of the two was recorded.
    const MIGRtpsGuid writer = {1, 2, 3, 4};
    KeyedTestSample s = jixtest::keyedTestSample(7);
    PRESCstReaderCollatorEntry e = entryOf(7, &s);
    EXPECT_EQ(k, PRESCstReaderCollator_assertInstance(queue, &existed, &registered, &e, nullptr,
                                                      now, &writer, 1));
    EXPECT_EQ(1, existed);
    EXPECT_EQ(1, registered);
    EXPECT_EQ(r, k->registeredInstance);
    EXPECT_EQ(4u, r->lastWriterGuid.objectId);
    /* With register 0 the writer is not recorded. */
    const MIGRtpsGuid other = {9, 9, 9, 9};
    // This call passes the known keyed entry k, where the others pass null, and null for both
    // results. It must return the same entry, and the recorded writer must stay 4 because register
    // is 0.
    EXPECT_EQ(k, PRESCstReaderCollator_assertInstance(queue, nullptr, nullptr, &e, k, now, &other, 0));
    EXPECT_EQ(4u, r->lastWriterGuid.objectId);
    EXPECT_EQ(1, queue->registeredInstanceCount);
}

TEST_F(CstReaderCollatorInstanceTest, MaxInstancesRefusesWithoutDroppingAnInstance)
{
    // maxInstances limits registered instances. Two fit, the third assert fails and leaves nothing
    // behind, and unregistering one makes room.
    property.maxInstances = 2;
    create();
    ASSERT_NE(nullptr, assertKey(1));
    ASSERT_NE(nullptr, assertKey(2));
    LogCapture log;
    EXPECT_EQ(nullptr, assertKey(3));
    EXPECT_TRUE(log.contains("exceeded max total registered instances")) << log.text();
    EXPECT_TRUE(log.contains("!add instance entry")) << log.text();
    EXPECT_NE(nullptr, find(1));
    EXPECT_NE(nullptr, find(2));
    EXPECT_EQ(nullptr, find(3));
    EXPECT_EQ(2, queue->registeredInstanceCount);
    /* Once one is unregistered there is room again. */
    EXPECT_EQ(1, unregister(1));
    EXPECT_NE(nullptr, assertKey(3));
}

TEST_F(CstReaderCollatorInstanceTest, MaxTotalInstancesWithoutUnregisteredEntriesFails)
{
    // maxTotalInstances limits keyed entries, whether registered or not. Both entries here still
    // have their instance, so none can be given up for the third key and the assert fails.
    property.maxTotalInstances = 2;
    create();
    ASSERT_NE(nullptr, assertKey(1));
    ASSERT_NE(nullptr, assertKey(2));
    LogCapture log;
    EXPECT_EQ(nullptr, assertKey(3));
    EXPECT_TRUE(log.contains("exceeded max total instances")) << log.text();
    EXPECT_TRUE(log.contains("unexpected error")) << log.text();
    EXPECT_TRUE(log.contains("!add instance entry")) << log.text();
    EXPECT_NE(nullptr, find(1));
    EXPECT_NE(nullptr, find(2));
    EXPECT_EQ(2, REDAHashedSkiplist_getNodeCount(queue->keyedList));
}

TEST_F(CstReaderCollatorInstanceTest, MaxTotalInstancesReusesTheOldestUnregisteredEntry)
{
    // Keys 1, 2 and 3 fill the limit. Unregistering 2 and then 1 leaves the waiting list as 2, 1
    // with three keyed entries still present. Key 4 takes the place of 2, which leaves keyed
    // entries 1, 3 and 4, of which 3 and 4 are registered.
    property.maxTotalInstances = 3;
    property.accessScope = 0;
    property.virtualWriterMode = 1; /* a list: keyed entries outlive instances */
    create();
    for (uint32_t n = 1; n <= 3; ++n) ASSERT_NE(nullptr, assertKey(n));
    ASSERT_EQ(1, unregister(2));
    ASSERT_EQ(1, unregister(1));
    ASSERT_NE(nullptr, find(2));
    EXPECT_EQ(nullptr, find(2)->registeredInstance);
    EXPECT_EQ(2, queue->unregisteredKeyedEntries.size);
    EXPECT_EQ(1, queue->registeredInstanceCount);
    LogCapture log;
    // The limit message is logged although the call succeeds: the first attempt runs into the
    // limit, and the entry is made after an old one was given up.
    PRESCstReaderCollatorKeyedEntry *k = assertKey(4);
    ASSERT_NE(nullptr, k);
    EXPECT_TRUE(log.contains("exceeded max total instances")) << log.text();
    /* 2 was unregistered first: it is forgotten, 1 stays. */
    EXPECT_EQ(nullptr, find(2));
    ASSERT_NE(nullptr, find(1));
    // The list returns a node, and the cast to the keyed entry works only while listNode sits at
    // the very start of that struct. Moving the member would break this comparison.
    EXPECT_EQ(find(1), reinterpret_cast<PRESCstReaderCollatorKeyedEntry *>(
                           REDAInlineList_getFirst(&queue->unregisteredKeyedEntries)));
    EXPECT_EQ(1, queue->unregisteredKeyedEntries.size);
    EXPECT_EQ(3, REDAHashedSkiplist_getNodeCount(queue->keyedList));
    EXPECT_EQ(2, queue->registeredInstanceCount);
    EXPECT_EQ(2, countIterated());
}

TEST_F(CstReaderCollatorInstanceTest, ReRegistrationOfAnUnregisteredEntry)
{
    property.accessScope = 0;
    property.virtualWriterMode = 1; /* a list: keyed entries outlive instances */
    create();
    ASSERT_NE(nullptr, assertKey(5));
    ASSERT_EQ(1, unregister(5));
    PRESCstReaderCollatorKeyedEntry *k = find(5);
    ASSERT_NE(nullptr, k);
    // A node records the list that holds it. This pointer tells a kept entry apart from a
    // registered one, whose node is in no list and has null here.
    EXPECT_EQ(&queue->unregisteredKeyedEntries, k->listNode.inlineList);
    EXPECT_EQ(0, countIterated());
    /* Register 0 returns it unchanged. */
    int32_t existed = 0, registered = 1;
    // The result variables start with the opposite of the expected values, so the checks fail if
    // the call does not write them. The entry exists but has no registered instance, hence 1 and
    // 0.
    EXPECT_EQ(k, assertKey(5, &existed, &registered, 0));
    EXPECT_EQ(1, existed);
    EXPECT_EQ(0, registered);
    EXPECT_EQ(nullptr, k->registeredInstance);
    /* Register 1 makes a new registered instance. */
    existed = 0;
    registered = 1;
    // registered describes the state before the call, so it is 0 although the instance is
    // registered on return. A caller can tell from it that a new registered instance was made.
    EXPECT_EQ(k, assertKey(5, &existed, &registered, 1));
    EXPECT_EQ(1, existed);
    EXPECT_EQ(0, registered);
    ASSERT_NE(nullptr, k->registeredInstance);
    EXPECT_EQ(nullptr, k->listNode.inlineList);
    EXPECT_EQ(0, queue->unregisteredKeyedEntries.size);
    EXPECT_NE(nullptr, k->registeredInstance->key);
    EXPECT_EQ(1, countIterated());
}

TEST_F(CstReaderCollatorInstanceTest, WhenAKeyedEntryOutlivesItsInstance)
{
    // The three settings that decide whether a keyed entry stays after its instance is
    // unregistered, with the expected outcome.
    struct Row {
        const char *name;
        int32_t virtualWriterMode;
        int32_t accessScope;
        int32_t keepMinimumState;
        bool kept;
    };
    // The first row meets all conditions, and each further row changes exactly one of them. A
    // single unmet condition is enough for the keyed entry to go with the instance.
    const Row rows[] = {
        {"list, instance scope, minimum state", 1, 0, 1, true},
        {"no list", 0, 0, 1, false},
        {"topic scope", 1, 1, 1, false},
        {"group scope", 1, 2, 1, false},
        {"keepMinimumStateForInstances 0", 1, 0, 0, false},
    };
    for (const Row &row : rows) {
        property.virtualWriterMode = row.virtualWriterMode;
        property.accessScope = row.accessScope;
        property.keepMinimumStateForInstances = row.keepMinimumState;
        create();
        ASSERT_NE(nullptr, assertKey(1));
        ASSERT_NE(nullptr, assertKey(2));
        // Unregistering succeeds in every row. What differs is whether key 1 can still be found
        // and waits on the unregistered list; key 2 must be untouched either way.
        EXPECT_EQ(1, unregister(1)) << row.name;
        EXPECT_EQ(row.kept, find(1) != nullptr) << row.name;
        EXPECT_EQ(row.kept ? 1 : 0, queue->unregisteredKeyedEntries.size) << row.name;
        EXPECT_EQ(1, queue->registeredInstanceCount) << row.name;
        EXPECT_EQ(1, registeredListLength()) << row.name;
        EXPECT_NE(nullptr, find(2)) << row.name;
        destroy();
    }
}

TEST_F(CstReaderCollatorInstanceTest, RemovalDecision)
{
    property.keepMinimumStateForInstances = 0;
    create();
    PRESCstReaderCollatorKeyedEntry *k = assertKey(1);
    ASSERT_NE(nullptr, k);
    PRESCstReaderCollatorRegisteredInstanceEntry *r = k->registeredInstance;
    struct Row {
        uint32_t state;
        JIXNtpTime delay;
        int32_t removeNow;
    };
    // Immediate removal needs both the disposed state and a delay of exactly zero. The smallest
    // fraction above zero already postpones it, an infinite delay rules it out, and a zero delay
    // does nothing for the other two states.
    const Row rows[] = {
        {PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, {0, 0}, 1},
        {PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, {0, 1}, 0},
        {PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE}, 0},
        {PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, {0, 0}, 0},
        {PRES_INSTANCE_STATE_ALIVE, {0, 0}, 0},
    };
    for (const Row &row : rows) {
        r->instanceState = row.state;
        // Written to the queue's own property, since the queue already exists and the fixture's
        // property was used to create it.
        queue->property.autopurgeDisposedInstancesDelay = row.delay;
        int32_t removeNow = -1, removeKeyed = -1;
        PRESCstReaderCollator_canInstanceBeRemoved(queue, r, &removeNow, &removeKeyed);
        EXPECT_EQ(row.removeNow, removeNow) << row.state << " " << row.delay.frac;
        EXPECT_EQ(1, removeKeyed);
    }
    queue->property.keepMinimumStateForInstances = 1;
    int32_t removeKeyed = -1;
    // The first result may be null when a caller wants just the decision on the keyed entry. That
    // decision follows keepMinimumStateForInstances: 1 in all rows above, with the setting at 0,
    // and 0 now.
    PRESCstReaderCollator_canInstanceBeRemoved(queue, r, nullptr, &removeKeyed);
    EXPECT_EQ(0, removeKeyed);
}

TEST_F(CstReaderCollatorInstanceTest, ZeroLengthKeyHash)
{
    property.instanceHashBuckets = 1024;
    create();
    KeyedTestSample s = jixtest::keyedTestSample(0);
    PRESCstReaderCollatorEntry e = entryOf(0, &s);
    // Length 0 is a valid key of its own and not an error. All hashes of that length name one
    // instance, which differs from the 16 zero octets that keyHashOf(0) gives.
    e.keyHash.length = 0;
    e.keyHash.value[5] = 3; /* ignored: no octet counts */
    PRESCstReaderCollatorKeyedEntry *k =
        PRESCstReaderCollator_assertInstance(queue, nullptr, nullptr, &e, nullptr, now, nullptr, 1);
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(0, PRESCstReaderCollatorKeyedEntry_hash(k, 1024));
    const PRESCstReaderCollatorKeyHash empty = keyHashOf(0, 0);
    EXPECT_EQ(k, PRESCstReaderCollator_findInstance(queue, &empty));
    EXPECT_EQ(nullptr, find(0)); /* length 16, octets zero: another instance */
    ASSERT_NE(nullptr, assertKey(0));
    EXPECT_EQ(2, queue->registeredInstanceCount);
    EXPECT_EQ(2, countIterated());
}

TEST_F(CstReaderCollatorInstanceTest, RemovingAnUnknownKeyHashWarns)
{
    create();
    LogCapture log;
    const PRESCstReaderCollatorKeyHash h = keyHashOf(44);
    // An unknown key is reported by the return value 0 and a log message, so a caller can try to
    // remove without looking the key up first.
    EXPECT_EQ(0, PRESCstReaderCollator_removeInstanceEntry(queue, &h, 1));
    EXPECT_TRUE(log.contains("!remove node")) << log.text();
}

/* ------------------------------------------------------------------------
 * Keys */

TEST_F(CstReaderCollatorInstanceTest, KeysByKeyKind)
{
    /* Kind 2: the serialized key in a pool buffer. */
    KeyedTestType::maxKeySize() = 12;
    create();
    // The sample's key differs from the 1 used for the hash, so the checks below show that the
    // stored key is serialized from the sample and not taken from the hash. The second argument
    // adds three padding octets, which makes the key 4 + 3 = 7 octets long.
    KeyedTestSample s = jixtest::keyedTestSample(0x01020304, 3);
    PRESCstReaderCollatorKeyedEntry *k = assertKey(1, nullptr, nullptr, 1, &s);
    ASSERT_NE(nullptr, k);
    PRESCstReaderCollatorRegisteredInstanceEntry *r = k->registeredInstance;
    ASSERT_NE(nullptr, r->key);
    EXPECT_EQ(7, r->keyLength);
    int32_t origin = -1;
    // The four octets just before the key say where its buffer came from. The key pointer
    // therefore does not point at the start of the buffer, and whoever releases it must step back
    // by this word.
    std::memcpy(&origin, static_cast<char *>(r->key) - 4, 4);
    EXPECT_EQ(PRES_CST_READER_COLLATOR_KEY_ORIGIN_POOL, origin);
    int32_t key = 0;
    std::memcpy(&key, r->key, 4); /* native order */
    EXPECT_EQ(0x01020304, key);
    EXPECT_EQ(0x04, static_cast<uint8_t *>(r->key)[4]);
    EXPECT_EQ(0x06, static_cast<uint8_t *>(r->key)[6]);
    /* Without data or key the instance has no key until one comes. */
    PRESCstReaderCollatorEntry dispose = entryOf(2, nullptr);
    // An entry without a sample still registers its instance. The key is filled in by the next
    // assert that carries data, in the same keyed entry; with no padding its length is 4.
    dispose.kind = 2;
    PRESCstReaderCollatorKeyedEntry *k2 =
        PRESCstReaderCollator_assertInstance(queue, nullptr, nullptr, &dispose, nullptr, now, nullptr, 1);
    ASSERT_NE(nullptr, k2);
    EXPECT_EQ(nullptr, k2->registeredInstance->key);
    ASSERT_EQ(k2, assertKey(2));
    EXPECT_NE(nullptr, k2->registeredInstance->key);
    EXPECT_EQ(4, k2->registeredInstance->keyLength);
    destroy();

    /* Kind 1: the key is the key hash. */
    KeyedTestType::keyKind() = PRES_TYPEPLUGIN_GUID_KEY;
    create();
    k = assertKey(3);
    ASSERT_NE(nullptr, k);
    // No buffer is used here: the key points into the keyed entry itself and is valid as long as
    // that entry is. The key length stays 0 for this kind.
    EXPECT_EQ(static_cast<void *>(k->keyHash.value), k->registeredInstance->key);
    EXPECT_EQ(0, k->registeredInstance->keyLength);
    destroy();

    /* Kind 0 reaching key storage is a precondition failure. */
    KeyedTestType::keyKind() = PRES_TYPEPLUGIN_NO_KEY;
    create();
    {
        LogCapture log;
        // Asserting with data needs key storage, which this kind does not have. The call fails
        // before anything stays registered or can be found.
        EXPECT_EQ(nullptr, assertKey(4));
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
        EXPECT_EQ(0, queue->registeredInstanceCount);
        EXPECT_EQ(nullptr, find(4));
        /* A keyless entry registers; completing its key then fails. */
        PRESCstReaderCollatorEntry bare = entryOf(5, nullptr);
        ASSERT_NE(nullptr, PRESCstReaderCollator_assertInstance(queue, nullptr, nullptr, &bare,
                                                                nullptr, now, nullptr, 1));
        // Cleared so that the message of the first failure cannot satisfy the check for the second
        // one.
        log.clear();
        EXPECT_EQ(nullptr, assertKey(5));
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
}

TEST_F(CstReaderCollatorInstanceTest, LargeKeysBeyondACappedPoolLiveOnTheHeap)
{
    KeyedTestType::maxKeySize() = 64;
    property.poolBufferMaxSize = 16;
    create();
    ASSERT_EQ(1, queue->keyPoolCappedByBufferMaxSize);
    // 16 octets of poolBufferMaxSize plus the 4-octet origin word in front of the key.
    ASSERT_EQ(20, queue->serializedKeyBufferSize);
    struct Row {
        uint32_t padding;
        int32_t origin;
    };
    /* Needed size: the serialized sample (key, length word, empty text)
     * plus the origin word against the 20-octet pool buffer. */
    const Row rows[] = {{0, PRES_CST_READER_COLLATOR_KEY_ORIGIN_POOL},
                        {4, PRES_CST_READER_COLLATOR_KEY_ORIGIN_POOL},
                        {8, PRES_CST_READER_COLLATOR_KEY_ORIGIN_HEAP},
                        {60, PRES_CST_READER_COLLATOR_KEY_ORIGIN_HEAP}};
    uint32_t n = 0;
    for (const Row &row : rows) {
        // The padding argument sets the size of the sample, and so which side of the pool buffer
        // limit it falls on. n serves both as hash and as key value, giving each row its own
        // instance.
        KeyedTestSample s = jixtest::keyedTestSample(static_cast<int32_t>(n), row.padding);
        PRESCstReaderCollatorKeyedEntry *k = assertKey(n, nullptr, nullptr, 1, &s);
        ASSERT_NE(nullptr, k) << row.padding;
        void *key = k->registeredInstance->key;
        ASSERT_NE(nullptr, key);
        int32_t origin = -1;
        std::memcpy(&origin, static_cast<char *>(key) - 4, 4);
        EXPECT_EQ(row.origin, origin) << row.padding;
        // The stored length is that of the key alone: 4 octets plus the padding. With padding 8
        // that is 12, which would fit the pool buffer even with the origin word, yet the key is on
        // the heap, because the choice goes by the size of the whole serialized sample.
        EXPECT_EQ(static_cast<int32_t>(4 + row.padding), k->registeredInstance->keyLength);
        ++n;
    }
    /* Heap keys go back to the heap (LeakSanitizer and ASan check it). */
    EXPECT_EQ(1, unregister(3));
}

TEST_F(CstReaderCollatorInstanceTest, FailedKeySerializationCreatesNothing)
{
    KeyedTestType::maxKeySize() = 4;
    create();
    KeyedTestSample s = jixtest::keyedTestSample(1, 8); /* 12 octets in a 4-octet buffer */
    LogCapture log;
    // The key is serialized while the instance is being added, so a failure there has to undo the
    // keyed entry as well. The three checks at the end confirm that lookup, counter and list show
    // no trace of it.
    EXPECT_EQ(nullptr, assertKey(1, nullptr, nullptr, 1, &s));
    EXPECT_TRUE(log.contains("!serialize key")) << log.text();
    EXPECT_TRUE(log.contains("!add registered instance")) << log.text();
    EXPECT_EQ(nullptr, find(1));
    EXPECT_EQ(0, queue->registeredInstanceCount);
    EXPECT_EQ(0, REDAHashedSkiplist_getNodeCount(queue->keyedList));
}

/* A registration of a kept keyed entry that fails leaves the entry where it
 * was: on unregisteredKeyedEntries, so it can still be registered again or
 * be reused under maxTotalInstances. */
TEST_F(CstReaderCollatorInstanceTest, FailedReRegistrationKeepsTheEntryUnregistered)
{
    KeyedTestType::maxKeySize() = 4;
    // Room for two keyed entries, and the kept entry of key 1 takes one of them. Key 2 takes the
    // second, so key 3 can be added only by giving up key 1, which requires that it is still on
    // the unregistered list after the failed attempt.
    property.maxTotalInstances = 2;
    property.accessScope = 0;
    property.virtualWriterMode = 1; /* a list: keyed entries outlive instances */
    create();
    ASSERT_NE(nullptr, assertKey(1));
    ASSERT_EQ(1, unregister(1));
    PRESCstReaderCollatorKeyedEntry *k = find(1);
    ASSERT_NE(nullptr, k);
    ASSERT_EQ(&queue->unregisteredKeyedEntries, k->listNode.inlineList);
    {
        KeyedTestSample s = jixtest::keyedTestSample(1, 8); /* 12 octets in a 4-octet buffer */
        LogCapture log;
        EXPECT_EQ(nullptr, assertKey(1, nullptr, nullptr, 1, &s));
        EXPECT_TRUE(log.contains("!serialize key")) << log.text();
    }
    EXPECT_EQ(nullptr, k->registeredInstance);
    EXPECT_EQ(0, queue->registeredInstanceCount);
    // Taking the entry off the list before the key is known to be good would lose it here: it
    // would have neither an instance nor a place among the reusable entries.
    EXPECT_EQ(&queue->unregisteredKeyedEntries, k->listNode.inlineList);
    EXPECT_EQ(1, queue->unregisteredKeyedEntries.size);
    /* At the keyed-entry limit the kept entry is still the one reused. */
    ASSERT_NE(nullptr, assertKey(2));
    ASSERT_NE(nullptr, assertKey(3));
    EXPECT_EQ(nullptr, find(1));
    EXPECT_EQ(2, queue->registeredInstanceCount);
    EXPECT_EQ(2, countIterated());
}

/* ------------------------------------------------------------------------
 * Entries per instance */

TEST_F(CstReaderCollatorInstanceTest, EntriesPerInstanceLimit)
{
    property.maxSamplesPerInstance = 2;
    create();
    PRESCstReaderCollatorRegisteredInstanceEntry *r = assertKey(1)->registeredInstance;
    PRESCstReaderCollatorEntry entries[3];
    std::memset(entries, 0, sizeof entries);
    // count is the number of samples the instance is said to hold before the call, and
    // countAgainstLimit tells whether the limit applies to the new entry.
    struct Row {
        int32_t count;
        int countAgainstLimit;
        bool accepted;
    };
    // With a limit of 2, counts 0 and 1 leave room and 2 does not. A negative count is refused as
    // well. The last row passes with a count of 5 because it does not count against the limit.
    const Row rows[] = {{0, 1, true}, {1, 1, true}, {2, 1, false}, {-1, 1, false},
                        {5, 0, true}};
    int linked = 0;
    for (const Row &row : rows) {
        // Set by hand for each row, so the outcome depends on this number and not on how many
        // entries earlier rows have linked.
        r->samplesPerInstanceCount = row.count;
        int32_t failReason = 0;
        LogCapture log;
        // A refused entry is not linked, so its slot is offered again: the two refused rows use
        // the third entry, and the last row links it. The clamp keeps the index inside the array.
        PRESCstReaderCollatorEntry *e = &entries[linked < 3 ? linked : 2];
        PRESCstReaderCollatorEntry *got =
            PRESCstReaderCollator_addEntryToInstance(queue, &failReason, r, e, row.countAgainstLimit);
        if (row.accepted) {
            EXPECT_EQ(e, got) << row.count;
            EXPECT_EQ(0, failReason);
            ++linked;
        } else {
            EXPECT_EQ(nullptr, got) << row.count;
            EXPECT_EQ(1, failReason);
            EXPECT_TRUE(log.contains("exceeded max entriesPerInstance")) << log.text();
        }
        // The instance is on the with-samples list once, however many entries it has, and a
        // refused entry does not take it off. The size therefore stays 1 in each row.
        EXPECT_EQ(&queue->instancesWithSamples, r->withSamplesNode.inlineList);
        EXPECT_EQ(1, queue->instancesWithSamples.size);
    }
    EXPECT_EQ(3, r->entries.size);
    // The list links the entries passed in and makes no copies, so its first node is the one
    // inside the first array element. Entries are kept in the order they were added.
    EXPECT_EQ(&entries[0].instanceNode, REDAInlineList_getFirst(&r->entries));
    /* Unregistering takes the instance off the with-samples list (the
     * entries themselves are the caller's). */
    EXPECT_EQ(1, unregister(1));
    EXPECT_EQ(0, queue->instancesWithSamples.size);
}

TEST_F(CstReaderCollatorInstanceTest, InstanceHandleValidity)
{
    create();
    PRESCstReaderCollatorRegisteredInstanceEntry *r = assertKey(0xA1B2C3D4)->registeredInstance;
    for (int32_t force : {0, 1}) {
        // Switched on the live queue, because the handle is built from the setting at the time of
        // the call. The setting changes just the validity mark; length and key hash octets come
        // out the same both times.
        queue->property.forceMd5KeyHash = force;
        PRESInstanceHandle h;
        PRESCstReaderCollator_getInstanceHandle(queue, &h, r);
        EXPECT_EQ(force ? PRES_INSTANCE_HANDLE_VALID_MD5 : PRES_INSTANCE_HANDLE_VALID, h.isValid);
        EXPECT_EQ(16, h.length);
        EXPECT_EQ(0xA1, h.keyHash[0]);
        EXPECT_EQ(0xD4, h.keyHash[3]);
    }
}

}  // namespace
