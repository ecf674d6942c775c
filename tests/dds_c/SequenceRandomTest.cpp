/* Seeded random operations on DDS_LongSeq, DDS_LocatorSeq and a counting
 * record sequence, checked after each step against a model made of a
 * std::vector of slots (length, maximum, the values of every slot, and for
 * the counting sequence the live elements). JIX_TEST_SEED replays a run;
 * the seed is printed with any failure. */
#include "SequenceTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <random>

using namespace ddstest;

namespace {

/* The model: the key of every slot 0 .. maximum - 1 and the length. */
struct Model {
    std::vector<int> slots;
    int length = 0;

    void resize(int maximum)
    {
        const int kept = std::min(length, maximum);
        std::vector<int> next(static_cast<size_t>(maximum), 0);
        std::copy(slots.begin(), slots.begin() + kept, next.begin());
        slots = next;
        length = kept;
    }
    int maximum() const { return static_cast<int>(slots.size()); }
};

unsigned seedOf()
{
    const char *text = std::getenv("JIX_TEST_SEED");
    return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10))
                           : std::random_device{}();
}

template <typename Api>
class SequenceRandomTest : public ::testing::Test {};

using ModelledInstances = ::testing::Types<DDS_LongSeqApi, DDS_LocatorSeqApi, CountedPlainSeqApi>;
TYPED_TEST_SUITE(SequenceRandomTest, ModelledInstances, InstanceNames);

TYPED_TEST(SequenceRandomTest, OperationsMatchTheModel)
{
    using Api = TypeParam;
    using Seq = typename Api::Seq;
    using T = typename Api::Element;
    using V = typename Api::V;
    const unsigned seed = seedOf();
    SCOPED_TRACE("JIX_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    ledger().reset();
    LogCapture quiet; /* refused calls log */

    Seq s = {};
    Model model;
    int nextKey = 1;
    auto keyed = [&](int n, Seq *out, std::vector<int> *keys) {
        Api::initialize(out);
        Api::set_maximum(out, n + pick(0, 3));
        Api::set_length(out, n);
        for (int i = 0; i < n; ++i) {
            keys->push_back(nextKey);
            V::set(Api::get_reference(out, i), nextKey++);
        }
    };
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int operation = pick(0, 8);
        if (operation == 0) {
            const int n = pick(-1, 12);
            const bool ok = Api::set_maximum(&s, n);
            EXPECT_EQ(ok, n >= 0);
            if (n >= 0 && n != model.maximum()) model.resize(n); /* same maximum: no change */
        } else if (operation == 1) {
            const int n = pick(-1, 12);
            const bool ok = Api::set_length(&s, n);
            EXPECT_EQ(ok, n >= 0);
            if (n > model.maximum()) model.resize(n);
            if (n >= 0) model.length = n;
        } else if (operation == 2) {
            const int length = pick(0, 10), max = pick(0, 12);
            const bool ok = Api::ensure_length(&s, length, max);
            EXPECT_EQ(ok, length <= max);
            if (ok && length > model.maximum()) model.resize(max);
            if (ok) model.length = length;
        } else if (operation == 3) {
            Seq src = {};
            std::vector<int> keys;
            keyed(pick(0, 9), &src, &keys);
            ASSERT_EQ(Api::copy(&s, &src), &s);
            if (model.maximum() < static_cast<int>(keys.size())) model.resize(src.maximum);
            std::copy(keys.begin(), keys.end(), model.slots.begin());
            model.length = static_cast<int>(keys.size());
            Api::finalize(&src);
        } else if (operation == 4) {
            Seq src = {};
            std::vector<int> keys;
            keyed(pick(0, 9), &src, &keys);
            const int n = static_cast<int>(keys.size());
            ASSERT_TRUE(Api::from_array(&s, Api::get_contiguous_buffer(&src), n));
            if (model.maximum() < n) model.resize(n);
            std::copy(keys.begin(), keys.end(), model.slots.begin());
            model.length = n;
            Api::finalize(&src);
        } else if (operation == 5) {
            Seq out = {};
            const int room = pick(0, 12);
            Api::set_maximum(&out, room);
            const bool ok = Api::to_array(&s, Api::get_contiguous_buffer(&out), room);
            EXPECT_EQ(ok, model.length <= room);
            for (int i = 0; ok && i < model.length; ++i) {
                EXPECT_EQ(V::key(Api::get_contiguous_buffer(&out)[i]), model.slots[i]);
            }
            Api::finalize(&out);
        } else if (operation == 6) {
            ASSERT_TRUE(Api::finalize(&s));
            model.resize(0);
        } else if (operation == 7 && model.length > 0) {
            const int i = pick(0, model.length - 1);
            V::set(Api::get_reference(&s, i), nextKey);
            model.slots[i] = nextKey++;
        } else {
            const int i = pick(-2, 13);
            T got = Api::get(&s, i);
            const bool inside = i >= 0 && i < model.length;
            if (inside) {
                EXPECT_EQ(V::key(got), model.slots[i]);
            } else if (model.maximum() > 0) {
                EXPECT_EQ(V::key(got), model.slots[0]);
            }
            EXPECT_EQ(Api::get_reference(&s, i) != nullptr, inside);
        }
        ASSERT_EQ(Api::get_maximum(&s), model.maximum());
        ASSERT_EQ(Api::get_length(&s), model.length);
        for (int i = 0; i < model.maximum(); ++i) {
            ASSERT_EQ(V::key(Api::get_contiguous_buffer(&s)[i]), model.slots[i]) << "slot " << i;
        }
        if (isCounted<Api>()) {
            ASSERT_EQ(ledger().live.size(), static_cast<size_t>(model.maximum()));
            ASSERT_EQ(ledger().faults, 0);
        }
    }
    Api::finalize(&s);
    if (isCounted<Api>()) {
        EXPECT_TRUE(ledger().live.empty());
    }
}

}  // namespace
