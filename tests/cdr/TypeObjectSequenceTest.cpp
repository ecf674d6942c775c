/* Tests of the TypeObject sequence template: typed over a plain family
 * (JIXCdrLongSeq), a 16-bit flag family (JIXCdrTypeObjectTypeFlagSeq) and a
 * family of records whose element operations are counted, reaching the first
 * two through their exported names. */
#include "cdr/TypeObjectSequence.h"

#include "platform/HeapTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/* ------------------------------------------------------------------------
 * A record element whose operations are counted. */

struct Counted {
    int32_t value;                  /* the payload copies carry */
    JIXCdrBoolean allocatePointers; /* flag its initialize_ex was given */
};

struct Counts {
    int initialized = 0;
    int finalized = 0;
    int copied = 0;
    JIXCdrBoolean lastDeletePointers = 2;
};
Counts g_counts;

JIXCdrBoolean Counted_initialize_ex(Counted *c, JIXCdrBoolean allocatePointers, JIXCdrBoolean)
{
    ++g_counts.initialized;
    c->value = 100;
    c->allocatePointers = allocatePointers;
    return 1;
}
void Counted_finalize_ex(Counted *c, JIXCdrBoolean deletePointers)
{
    ++g_counts.finalized;
    g_counts.lastDeletePointers = deletePointers;
    c->value = -999;
}
JIXCdrBoolean Counted_copy(Counted *destination, const Counted *source)
{
    ++g_counts.copied;
    destination->value = source->value;
    return 1;
}

struct CountedSeq : JIXCdrTypeObjectSequence<Counted> {
    using Element = Counted;
    static constexpr const char *familyName = "CountedSeq";
};
using CountedOps =
    JIXCdrTypeObjectSequenceOps<CountedSeq,
                                JIXCdrTypeObjectElementTraits<Counted, Counted_initialize_ex,
                                                              Counted_finalize_ex, Counted_copy>>;

/* ------------------------------------------------------------------------
 * One API shape per family, so the typed tests read the same for all. */

#define EXPORTED_MEMBER(F, OP) static constexpr auto OP = F##_##OP;
#define OPS_MEMBER(O, OP) static constexpr auto OP = O::OP;

#define EXPORTED_API(F, NAME, ELEMENT, INITIAL)                            \
    struct NAME {                                                          \
        using Seq = F;                                                     \
        using Element = ELEMENT;                                           \
        static constexpr const char *family = #F;                          \
        static constexpr int initial = INITIAL;                            \
        static constexpr bool counted = false;                             \
        static Element make(int v) { return static_cast<Element>(v); }     \
        static int value(const Element &e) { return static_cast<int>(e); } \
        JIX_CDR_TYPE_OBJECT_SEQUENCE_OPERATIONS(EXPORTED_MEMBER, F)        \
    };

EXPORTED_API(JIXCdrLongSeq, LongApi, int32_t, 0)
EXPORTED_API(JIXCdrTypeObjectTypeFlagSeq, TypeFlagApi, JIXCdrTypeObjectTypeFlag, 1)

struct CountedApi {
    using Seq = CountedSeq;
    using Element = Counted;
    using O = CountedOps;
    static constexpr const char *family = "CountedSeq";
    static constexpr int initial = 100;
    static constexpr bool counted = true;
    static Element make(int v) { return Counted{v, 0}; }
    static int value(const Element &e) { return e.value; }
    JIX_CDR_TYPE_OBJECT_SEQUENCE_OPERATIONS(OPS_MEMBER, O)
};

template <typename Api>
class TypeObjectSequenceTest : public ::testing::Test {
protected:
    using Seq = typename Api::Seq;
    using Element = typename Api::Element;

    void SetUp() override { g_counts = Counts(); }
    void TearDown() override
    {
        for (Seq *s : owned_) {
            if (s->_owned) Api::finalize(s);
            delete s;
        }
    }

    /* A zero-filled record, finalized at the end of the test. */
    Seq *fresh()
    {
        Seq *s = new Seq();
        owned_.push_back(s);
        return s;
    }

    /* An owned sequence of maximum max holding values 1, 2, ..., length. */
    Seq *filled(int32_t max, int32_t length)
    {
        Seq *s = fresh();
        EXPECT_TRUE(Api::set_maximum(s, max));
        EXPECT_TRUE(Api::set_length(s, length));
        for (int32_t i = 0; i < length; ++i) *Api::get_reference(s, i) = Api::make(i + 1);
        return s;
    }

    std::vector<int> values(Seq *s)
    {
        std::vector<int> out;
        for (int32_t i = 0; i < Api::get_length(s); ++i) {
            out.push_back(Api::value(*Api::get_reference(s, i)));
        }
        return out;
    }

    /* The expected line: context = family + "_" + operation. */
    static std::string line(const char *operation, const std::string &text)
    {
        return std::string(Api::family) + "_" + operation + ":" + text + "\n";
    }

private:
    std::vector<Seq *> owned_;
};

using Families = ::testing::Types<LongApi, TypeFlagApi, CountedApi>;
TYPED_TEST_SUITE(TypeObjectSequenceTest, Families);

TYPED_TEST(TypeObjectSequenceTest, ZeroFilledRecordIsSetUpOnFirstUse)
{
    using Api = TypeParam;
    auto *s = this->fresh();
    EXPECT_EQ(Api::get_element_pointers_allocation(s), 0) << "no set-up before first use";
    EXPECT_EQ(Api::get_length(s), 0);
    EXPECT_EQ(s->_sequence_init, 0x7344);
    EXPECT_EQ(Api::has_ownership(s), 1);
    EXPECT_EQ(Api::get_maximum(s), 0);
    EXPECT_EQ(Api::get_element_pointers_allocation(s), 1);
    EXPECT_EQ(s->_absolute_maximum, 2147483647);
    EXPECT_EQ(s->_elementAllocParams.allocate_memory, 0) << "secondary flags as before";

    /* set before the set-up, the flag is undone by the first operation */
    auto *t = this->fresh();
    EXPECT_TRUE(Api::set_element_pointers_allocation(t, 0));
    EXPECT_EQ(Api::get_length(t), 0);
    EXPECT_EQ(Api::get_element_pointers_allocation(t), 1);
    /* on an initialized empty sequence it lasts */
    EXPECT_TRUE(Api::set_element_pointers_allocation(t, 0));
    EXPECT_EQ(Api::get_length(t), 0);
    EXPECT_EQ(Api::get_element_pointers_allocation(t), 0);
    EXPECT_EQ(t->_elementDeallocParams.delete_pointers, 0);

    void *a = nullptr;
    void *b = nullptr;
    int x = 0;
    int y = 0;
    Api::set_read_tokenI(t, &x, &y);
    Api::get_read_tokenI(t, &a, &b);
    EXPECT_EQ(a, &x);
    EXPECT_EQ(b, &y);
    LogCapture log;
    a = nullptr;
    Api::get_read_tokenI(t, &a, nullptr);
    EXPECT_EQ(a, nullptr) << "nothing written with a missing place";
    EXPECT_EQ(log.text(), this->line("get_read_tokenI", "!get token (NULL)"));
}

TYPED_TEST(TypeObjectSequenceTest, SetMaximumRebuildsExactly)
{
    using Api = TypeParam;
    auto *s = this->filled(5, 5);
    EXPECT_TRUE(Api::set_maximum(s, 3));
    EXPECT_EQ(Api::get_maximum(s), 3);
    EXPECT_EQ(this->values(s), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(Api::set_maximum(s, 5));
    EXPECT_EQ(Api::get_length(s), 3);
    auto *buffer = Api::get_contiguous_buffer(s);
    EXPECT_EQ(Api::value(buffer[3]), Api::initial) << "new slots hold new elements";
    EXPECT_EQ(Api::value(buffer[4]), Api::initial);

    /* an element above the length is not carried over */
    EXPECT_TRUE(Api::set_length(s, 5));
    *Api::get_reference(s, 3) = Api::make(77);
    EXPECT_TRUE(Api::set_length(s, 3));
    EXPECT_TRUE(Api::set_maximum(s, 4));
    EXPECT_EQ(Api::value(Api::get_contiguous_buffer(s)[3]), Api::initial);

    /* the current maximum changes nothing, also for 0 */
    buffer = Api::get_contiguous_buffer(s);
    EXPECT_TRUE(Api::set_maximum(s, 4));
    EXPECT_EQ(Api::get_contiguous_buffer(s), buffer);
    auto *empty = this->fresh();
    EXPECT_TRUE(Api::set_maximum(empty, 0));
    EXPECT_EQ(empty->_sequence_init, 0x7344);
    EXPECT_TRUE(Api::finalize(empty));

    LogCapture log;
    EXPECT_FALSE(Api::set_maximum(s, -1));
    EXPECT_EQ(Api::get_maximum(s), 4);
    EXPECT_EQ(log.text(), this->line("set_maximum", "!assert max size must be positive"));

    /* a failed allocation leaves buffer, maximum and length */
    log.clear();
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_FALSE(Api::set_maximum(s, 9));
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    EXPECT_EQ(Api::get_contiguous_buffer(s), buffer);
    EXPECT_EQ(Api::get_maximum(s), 4);
    EXPECT_EQ(Api::get_length(s), 3);
    EXPECT_TRUE(log.contains(this->line(
        "set_maximum", "!malloc " + std::to_string(9 * sizeof(typename Api::Element)) + " bytes")));

    /* finalize frees and leaves an empty owning sequence */
    EXPECT_TRUE(Api::finalize(s));
    EXPECT_EQ(Api::get_maximum(s), 0);
    EXPECT_EQ(Api::get_contiguous_buffer(s), nullptr);
    EXPECT_TRUE(Api::finalize(s));
}

TYPED_TEST(TypeObjectSequenceTest, LoansUseTheCallersStorage)
{
    using Api = TypeParam;
    using Element = typename Api::Element;
    Element array[5] = {Api::make(10), Api::make(11), Api::make(12), Api::make(13), Api::make(14)};
    auto *s = this->fresh();
    ASSERT_TRUE(Api::loan_contiguous(s, array, 3, 5));
    EXPECT_EQ(Api::has_ownership(s), 0);
    EXPECT_EQ(Api::get_length(s), 3);
    EXPECT_EQ(Api::get_maximum(s), 5);
    EXPECT_EQ(Api::get_reference(s, 2), &array[2]);

    LogCapture log;
    EXPECT_EQ(Api::get_reference(s, 3), nullptr);
    EXPECT_FALSE(Api::set_maximum(s, 5)) << "refused even at the current maximum";
    EXPECT_FALSE(Api::finalize(s));
    EXPECT_FALSE(Api::loan_contiguous(s, array, 1, 1));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               this->line("get_reference", "!assert index out of bounds"),
                               this->line("set_maximum", "!assert buffer must not be loaned"),
                               this->line("set_maximum", "!assert buffer must not be loaned"),
                               this->line("loan_contiguous", "!assert max size must be 0"),
                           }));
    EXPECT_TRUE(Api::unloan(s));
    EXPECT_EQ(Api::has_ownership(s), 1);
    EXPECT_EQ(Api::get_maximum(s), 0);
    EXPECT_EQ(Api::get_length(s), 0);
    EXPECT_EQ(Api::value(array[0]), 10) << "the lent storage is left alone";

    log.clear();
    EXPECT_FALSE(Api::unloan(s));
    EXPECT_FALSE(Api::loan_contiguous(s, array, 3, 2));
    EXPECT_FALSE(Api::loan_discontiguous(s, nullptr, -1, 2));
    EXPECT_FALSE(Api::loan_contiguous(s, nullptr, 0, 1));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  this->line("unloan", "!assert buffer must be loaned"),
                  this->line("loan_contiguous", "available space 2 < 3"),
                  this->line("loan_discontiguous", "!assert negative argument"),
                  this->line("loan_contiguous", "!assert NULL buffer can't have non-zero maximum"),
              }));
    EXPECT_EQ(Api::has_ownership(s), 1) << "refused loans change nothing";

    /* a loan of maximum 0 naming a buffer, then a loan of the other kind:
     * the first buffer is cleared, so element access cannot disagree */
    Element *pointers[3] = {&array[4], &array[3], &array[2]};
    ASSERT_TRUE(Api::loan_contiguous(s, array, 0, 0));
    ASSERT_TRUE(Api::loan_discontiguous(s, pointers, 3, 3));
    EXPECT_EQ(Api::get_contiguous_buffer(s), nullptr);
    EXPECT_EQ(Api::get_discontiguous_buffer(s), pointers);
    EXPECT_EQ(Api::get_reference(s, 1), &array[3]);
    EXPECT_EQ(Api::value(Api::get(s, 1)), 13);

    /* copies between element pointers and contiguous storage */
    auto *contiguous = this->filled(3, 3);
    EXPECT_TRUE(Api::copy_no_alloc(s, contiguous));
    EXPECT_EQ(Api::value(array[4]), 1);
    EXPECT_EQ(Api::value(array[2]), 3);
    auto *back = this->filled(4, 0);
    EXPECT_TRUE(Api::copy_no_alloc(back, s));
    EXPECT_EQ(this->values(back), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(Api::unloan(s));
    EXPECT_EQ(Api::get_discontiguous_buffer(s), nullptr);
    EXPECT_TRUE(Api::loan_contiguous(s, nullptr, 0, 0)) << "an empty loan";
    EXPECT_EQ(Api::has_ownership(s), 0);
    EXPECT_TRUE(Api::unloan(s));
}

TYPED_TEST(TypeObjectSequenceTest, GetReturnsElementZeroOutOfRange)
{
    using Api = TypeParam;
    auto *s = this->filled(4, 2);
    LogCapture log;
    EXPECT_EQ(Api::value(Api::get(s, 1)), 2);
    EXPECT_EQ(Api::value(Api::get(s, 2)), 1);
    EXPECT_EQ(Api::value(Api::get(s, -1)), 1);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>(2, this->line("get", "!assert index out of bounds"))));
    /* without storage there is no element 0: a value-initialized element */
    auto *empty = this->fresh();
    EXPECT_EQ(Api::value(Api::get(empty, 0)), 0);
    EXPECT_EQ(Api::value(Api::get(nullptr, 0)), 0);
}

TYPED_TEST(TypeObjectSequenceTest, CopyGrowsToTheSourcesMaximum)
{
    using Api = TypeParam;
    auto *source = this->filled(10, 3);
    auto *small = this->filled(2, 0);
    EXPECT_EQ(Api::copy(small, source), small);
    EXPECT_EQ(Api::get_maximum(small), 10);
    EXPECT_EQ(this->values(small), (std::vector<int>{1, 2, 3}));
    auto *larger = this->filled(5, 0);
    EXPECT_EQ(Api::copy(larger, source), larger);
    EXPECT_EQ(Api::get_maximum(larger), 5) << "never grown when it fits";
    auto *roomy = this->filled(20, 0);
    EXPECT_EQ(Api::copy(roomy, source), roomy);
    EXPECT_EQ(Api::get_maximum(roomy), 20) << "never shrunk";
    EXPECT_EQ(Api::copy(source, source), source) << "onto itself";
    EXPECT_EQ(this->values(source), (std::vector<int>{1, 2, 3}));

    /* a target keeps its elements above the new length */
    auto *target = this->filled(8, 5);
    auto *two = this->filled(2, 2);
    *Api::get_reference(two, 0) = Api::make(40);
    EXPECT_TRUE(Api::copy_no_alloc(target, two));
    EXPECT_EQ(Api::get_length(target), 2);
    EXPECT_TRUE(Api::set_length(target, 5));
    EXPECT_EQ(this->values(target), (std::vector<int>{40, 2, 3, 4, 5}));

    /* a zero-filled source counts as empty and is not written */
    auto *zero = this->fresh();
    EXPECT_TRUE(Api::copy_no_alloc(target, zero));
    EXPECT_EQ(Api::get_length(target), 0);
    EXPECT_NE(zero->_sequence_init, 0x7344);

    typename Api::Element array[2] = {Api::make(0), Api::make(0)};
    auto *loaned = this->fresh();
    ASSERT_TRUE(Api::loan_contiguous(loaned, array, 0, 2));
    LogCapture log;
    EXPECT_FALSE(Api::copy_no_alloc(loaned, source));
    EXPECT_EQ(Api::copy(loaned, source), nullptr);
    auto *owned = this->filled(2, 0);
    EXPECT_FALSE(Api::copy_no_alloc(owned, source));
    EXPECT_EQ(Api::copy(owned, nullptr), nullptr);
    EXPECT_EQ(Api::copy(nullptr, source), nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               this->line("copy_no_alloc", "!owner"),
                               this->line("set_maximum", "!assert buffer must not be loaned"),
                               this->line("set_length", "available space 2 < 3"),
                               this->line("copy_no_allocI", "available space 2 < 3"),
                               this->line("copy", "!src"),
                               this->line("copy", "!self"),
                           }));
    EXPECT_EQ(Api::get_length(owned), 0) << "a refused copy changes nothing";
    EXPECT_TRUE(Api::unloan(loaned));
}

TYPED_TEST(TypeObjectSequenceTest, EnsureLengthGrowsToItsMaximumArgument)
{
    using Api = TypeParam;
    auto *s = this->filled(4, 2);
    EXPECT_TRUE(Api::ensure_length(s, 5, 8));
    EXPECT_EQ(Api::get_maximum(s), 8);
    EXPECT_EQ(Api::get_length(s), 5);
    EXPECT_EQ(Api::value(*Api::get_reference(s, 1)), 2);
    EXPECT_EQ(Api::value(*Api::get_reference(s, 4)), Api::initial);
    EXPECT_TRUE(Api::ensure_length(s, 3, 50));
    EXPECT_EQ(Api::get_maximum(s), 8) << "fits: the maximum argument plays no part";

    typename Api::Element array[3] = {Api::make(0), Api::make(0), Api::make(0)};
    auto *loaned = this->fresh();
    ASSERT_TRUE(Api::loan_contiguous(loaned, array, 0, 3));
    EXPECT_TRUE(Api::ensure_length(loaned, 3, 50));
    LogCapture log;
    EXPECT_FALSE(Api::ensure_length(s, 5, 3));
    EXPECT_FALSE(Api::ensure_length(loaned, 4, 5));
    EXPECT_FALSE(Api::ensure_length(s, -1, 5));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               this->line("ensure_length", "available space 3 < 5"),
                               this->line("ensure_length", "!owner"),
                               this->line("set_length", "available space 8 < -1"),
                               this->line("ensure_length", "!set length"),
                           }));
    EXPECT_TRUE(Api::unloan(loaned));
}

TYPED_TEST(TypeObjectSequenceTest, ArraysInAndOut)
{
    using Api = TypeParam;
    using Element = typename Api::Element;
    const Element four[4] = {Api::make(7), Api::make(8), Api::make(9), Api::make(10)};
    auto *s = this->fresh();
    EXPECT_TRUE(Api::from_array(s, four, 4));
    EXPECT_EQ(Api::get_maximum(s), 4) << "grows to exactly n";
    EXPECT_EQ(this->values(s), (std::vector<int>{7, 8, 9, 10}));
    auto *roomy = this->filled(10, 6);
    EXPECT_TRUE(Api::from_array(roomy, four, 4));
    EXPECT_EQ(Api::get_maximum(roomy), 10);
    EXPECT_TRUE(Api::set_length(roomy, 6));
    EXPECT_EQ(this->values(roomy), (std::vector<int>{7, 8, 9, 10, 5, 6}));
    EXPECT_TRUE(Api::from_array(roomy, nullptr, 0));
    EXPECT_EQ(Api::get_length(roomy), 0);

    Element room[5] = {Api::make(99), Api::make(99), Api::make(99), Api::make(99), Api::make(99)};
    auto *three = this->filled(3, 3);
    EXPECT_TRUE(Api::to_array(three, room, 5));
    EXPECT_EQ(Api::value(room[2]), 3);
    EXPECT_EQ(Api::value(room[3]), 99) << "slots behind are left alone";
    EXPECT_TRUE(Api::to_array(this->fresh(), nullptr, 0));

    LogCapture log;
    Element small[2] = {Api::make(99), Api::make(99)};
    EXPECT_FALSE(Api::to_array(three, small, 2));
    EXPECT_EQ(Api::value(small[0]), 99) << "nothing written";
    EXPECT_FALSE(Api::from_array(s, four, -1));
    EXPECT_FALSE(Api::from_array(nullptr, four, 4));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               this->line("set_length", "available space 2 < 3"),
                               this->line("copy_no_allocI", "available space 2 < 3"),
                               this->line("to_array", "!copying array sequence"),
                               this->line("loan_contiguous", "!assert negative argument"),
                               this->line("from_array", "!loan contiguous array"),
                               this->line("copy", "!self"),
                               this->line("from_array", "!copying array sequence"),
                           }));
}

TYPED_TEST(TypeObjectSequenceTest, MissingSequenceIsRefusedEverywhere)
{
    using Api = TypeParam;
    typename Api::Seq *none = nullptr;
    LogCapture log;
    void *token = nullptr;
    EXPECT_EQ(Api::get_element_pointers_allocation(none), 0);
    Api::set_read_tokenI(none, nullptr, nullptr);
    Api::get_read_tokenI(none, &token, &token);
    EXPECT_EQ(Api::has_ownership(none), 0);
    EXPECT_EQ(Api::get_discontiguous_buffer(none), nullptr);
    EXPECT_EQ(Api::get_contiguous_buffer(none), nullptr);
    EXPECT_FALSE(Api::unloan(none));
    EXPECT_FALSE(Api::loan_discontiguous(none, nullptr, 0, 0));
    EXPECT_FALSE(Api::loan_contiguous(none, nullptr, 0, 0));
    EXPECT_EQ(Api::get_reference(none, 0), nullptr);
    EXPECT_FALSE(Api::set_length(none, 0));
    EXPECT_FALSE(Api::copy_no_allocI(none, none));
    EXPECT_FALSE(Api::to_array(none, nullptr, 0));
    EXPECT_FALSE(Api::copy_no_alloc(none, none));
    EXPECT_EQ(Api::get_length(none), 0);
    EXPECT_EQ(Api::get_maximum(none), 0);
    EXPECT_FALSE(Api::set_element_pointers_allocation(none, 1));
    EXPECT_FALSE(Api::initialize(none));
    EXPECT_FALSE(Api::set_maximum(none, 1));
    EXPECT_FALSE(Api::finalize(none));
    EXPECT_FALSE(Api::ensure_length(none, 1, 1));
    const std::vector<std::string> expected = {
        this->line("set_read_tokenI", "!add self"),
        this->line("get_read_tokenI", "!add self"),
        this->line("has_ownership", "!self"),
        this->line("get_discontiguous_bufferI", "!self"),
        this->line("get_contiguous_bufferI", "!self"),
        this->line("unloan", "!self"),
        this->line("loan_discontiguous", "!self"),
        this->line("loan_contiguous", "!self"),
        this->line("get_reference", "!self"),
        this->line("set_length", "!self"),
        this->line("copy_no_allocI", "!self"),
        this->line("to_array", "!self"),
        this->line("copy_no_alloc", "!self"),
        this->line("get_length", "!add self"),
        this->line("get_maximum", "!add self"),
        this->line("initialize", "!add self"),
        this->line("set_maximum", "!add self"),
        this->line("set_maximum", "!add self"),
        this->line("get_maximum", "!add self"),
        this->line("has_ownership", "!self"),
        this->line("ensure_length", "!owner"),
    };
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(token, nullptr);
}

int g_levelsSeen = 0;
void recordLevel(int level) { g_levelsSeen = g_levelsSeen * 10 + level; }

TYPED_TEST(TypeObjectSequenceTest, ReportsFollowTheMasksAndTheLevelHook)
{
    using Api = TypeParam;
    auto *s = this->filled(2, 0);
    LogCapture log;
    EXPECT_FALSE(Api::set_element_pointers_allocation(s, 0));
    EXPECT_EQ(Api::get_element_pointers_allocation(s), 1) << "the flag stays";
    /* growth that cannot be allocated: set_maximum's report, then ensure_length's */
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_FALSE(Api::ensure_length(s, 3, 6));
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    EXPECT_EQ(Api::get_maximum(s), 2);
    const std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(),
              this->line("set_element_pointers_allocation",
                         "!assert Pointers allocation policy can be configured only when the "
                         "maximum size of the sequence is 0"));
    EXPECT_EQ(
        lines[lines.size() - 2],
        this->line("set_maximum",
                   "!malloc " + std::to_string(6 * sizeof(typename Api::Element)) + " bytes"));
    EXPECT_EQ(lines.back(), this->line("ensure_length", "available space 2 < 6"));

    /* the TypeObject submodule bit and the error bit must both be set; the
     * level hook hears the error level first */
    int submodules = 0;
    int levels = 0;
    JIXCdrLog_getBitmaps(&submodules, &levels);
    log.clear();
    JIXCdrLog_setBitmaps(0xFFFF & ~JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, 0xFF);
    EXPECT_FALSE(Api::set_length(s, 9));
    JIXCdrLog_setBitmaps(0xFFFF, 0xFF & ~JIX_LOG_BIT_EXCEPTION);
    EXPECT_FALSE(Api::set_length(s, 9));
    EXPECT_TRUE(log.lines().empty());
    JIXCdrLog_setBitmaps(JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, JIX_LOG_BIT_EXCEPTION);
    g_levelsSeen = 0;
    JIXLog_registerSetLogLevelMethod(recordLevel);
    EXPECT_FALSE(Api::set_length(s, 9));
    JIXLog_registerSetLogLevelMethod(nullptr);
    JIXCdrLog_setBitmaps(submodules, levels);
    EXPECT_EQ(g_levelsSeen, 1);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{this->line("set_length", "available space 2 < 9")}));
}

/* ------------------------------------------------------------------------
 * Element handling of a record family, counted. */

TEST(TypeObjectRecordSequence, EveryNewSlotInitializedEveryOldSlotFinalized)
{
    g_counts = Counts();
    CountedSeq s{};
    ASSERT_TRUE(CountedOps::set_maximum(&s, 3));
    EXPECT_EQ(g_counts.initialized, 3);
    ASSERT_TRUE(CountedOps::set_length(&s, 2));
    g_counts = Counts();
    ASSERT_TRUE(CountedOps::set_maximum(&s, 10));
    EXPECT_EQ(g_counts.initialized, 10);
    EXPECT_EQ(g_counts.copied, 2) << "min(length, new maximum)";
    EXPECT_EQ(g_counts.finalized, 3) << "every old slot, not only the valid ones";
    EXPECT_EQ(g_counts.lastDeletePointers, 1);

    ASSERT_TRUE(CountedOps::set_length(&s, 5));
    g_counts = Counts();
    ASSERT_TRUE(CountedOps::set_maximum(&s, 3));
    EXPECT_EQ(g_counts.initialized, 3);
    EXPECT_EQ(g_counts.copied, 3);
    EXPECT_EQ(g_counts.finalized, 10);

    g_counts = Counts();
    ASSERT_TRUE(CountedOps::finalize(&s));
    EXPECT_EQ(g_counts.finalized, 3);
    EXPECT_EQ(g_counts.initialized, 0);

    /* the element pointers flag reaches both element operations */
    ASSERT_TRUE(CountedOps::set_element_pointers_allocation(&s, 0));
    g_counts = Counts();
    ASSERT_TRUE(CountedOps::set_maximum(&s, 2));
    EXPECT_EQ(s._contiguous_buffer[1].allocatePointers, 0);
    ASSERT_TRUE(CountedOps::finalize(&s));
    EXPECT_EQ(g_counts.lastDeletePointers, 0);

    /* copies go through the element's copy, and never allocate */
    CountedSeq source{};
    ASSERT_TRUE(CountedOps::set_maximum(&source, 4));
    ASSERT_TRUE(CountedOps::set_length(&source, 4));
    CountedSeq target{};
    ASSERT_TRUE(CountedOps::set_maximum(&target, 4));
    g_counts = Counts();
    ASSERT_TRUE(CountedOps::copy_no_alloc(&target, &source));
    EXPECT_EQ(g_counts.copied, 4);
    EXPECT_EQ(g_counts.initialized, 0);
    EXPECT_EQ(g_counts.finalized, 0);
    ASSERT_TRUE(CountedOps::finalize(&target));
    ASSERT_TRUE(CountedOps::finalize(&source));
}

}  // namespace
