/* Refused calls over every instance and counting form: each message's
 * text, code, context and level, an unchanged record, NULL arguments, and
 * the DDS masks. */
#include "SequenceSuite.h"

/* ------------------------------------------------------------------------
 * Refusals: each row's lines, result and an unchanged record. */

TYPED_TEST(SequenceTest, RefusedCallsReportAndChangeNothing)
{
    using Api = TypeParam;
    using Seq = typename Api::Seq;
    using T = typename Api::Element;
    T *two = this->elements(2);
    /* copy_no_alloc of a source of length 3 */
    const auto refusesCopyOfThree = [](Seq *s) {
        Seq src;
        Api::initialize(&src);
        Api::set_length(&src, 3);
        const bool refused = !Api::copy_no_alloc(s, &src);
        Api::finalize(&src);
        return refused;
    };
    struct Row {
        const char *name;
        std::function<void(Seq *)> prepare;
        std::function<bool(Seq *)> refused; /* true when the call failed */
        std::vector<Expected> lines;
    };
    const std::vector<Row> rows = {
        {"negative maximum", nullptr, [](Seq *s) { return !Api::set_maximum(s, -1); },
         {{"set_maximum", kAssert, "!assert max size must be positive\n"}}},
        {"maximum above the absolute maximum",
         [](Seq *s) { Api::set_absolute_maximum(s, 3); },
         [](Seq *s) { return !Api::set_maximum(s, 4); },
         {{"set_maximum", kAssert, "!assert new max cannot be larger than absolute maximum\n"}}},
        {"negative length", nullptr, [](Seq *s) { return !Api::set_length(s, -1); },
         {{"set_length", kSpace, "available space 2147483647 < -1\n"}}},
        {"length above the absolute maximum", [](Seq *s) { Api::set_absolute_maximum(s, 4); },
         [](Seq *s) { return !Api::set_length(s, 5); },
         {{"set_length", kSpace, "available space 4 < 5\n"}}},
        {"ensure_length above its maximum", nullptr,
         [](Seq *s) { return !Api::ensure_length(s, 10, 5); },
         {{"ensure_length", kSpace, "available space 5 < 10\n"}}},
        {"absolute maximum below the maximum", [](Seq *s) { Api::set_maximum(s, 2); },
         [](Seq *s) { return !Api::set_absolute_maximum(s, 1); },
         {{"set_absolute_maximum", kAssert, "!assert new absolute max cannot be smaller than max\n"}}},
        {"unloan of an owned buffer", nullptr, [](Seq *s) { return !Api::unloan(s); },
         {{"unloan", kAssert, "!assert buffer must be loaned\n"}}},
        {"reference below 0", [](Seq *s) { Api::set_length(s, 1); },
         [](Seq *s) { return Api::get_reference(s, -1) == nullptr; },
         {{"get_reference", kAssert, "!assert index out of bounds\n"}}},
        {"reference at the length", [](Seq *s) { Api::set_length(s, 1); },
         [](Seq *s) { return Api::get_reference(s, 1) == nullptr; },
         {{"get_reference", kAssert, "!assert index out of bounds\n"}}},
        {"allocation parameters with slots", [](Seq *s) { Api::set_maximum(s, 1); },
         [](Seq *s) { return !Api::set_element_allocation_params(s, &DDS_TYPE_ALLOCATION_PARAMS_DEFAULT); },
         {{"set_element_allocation_params", kAssert,
           "!assert Member allocation parameters can be configured only when the maximum size "
           "of the sequence is 0\n"}}},
        {"pointers policy with slots", [](Seq *s) { Api::set_maximum(s, 1); },
         [](Seq *s) { return !Api::set_element_pointers_allocation(s, DDS_BOOLEAN_FALSE); },
         {{"set_element_pointers_allocation", kAssert,
           "!assert Pointers allocation policy can be configured only when the maximum size of "
           "the sequence is 0\n"}}},
        {"read token to no place", [](Seq *s) { Api::set_read_tokenI(s, s, s); },
         [](Seq *s) {
             void *token = nullptr;
             Api::get_read_tokenI(s, &token, nullptr);
             return token == nullptr; /* not even the other token is written */
         },
         {{"get_read_tokenI", kGet, "ERROR: Failed to get token (NULL)\n"}}},
        {"growth of a loan", [two](Seq *s) { Api::loan_contiguous(s, two, 1, 2); },
         [](Seq *s) { return !Api::set_length(s, 3); },
         {{"ensure_length", kBad, kNotOwner}}},
        {"maximum of a loan", [two](Seq *s) { Api::loan_contiguous(s, two, 1, 2); },
         [](Seq *s) { return !Api::finalize(s); },
         {{"set_maximum", kAssert, "!assert buffer must not be loaned\n"}}},
        {"copy_no_alloc past a loan", [two](Seq *s) { Api::loan_contiguous(s, two, 0, 2); },
         refusesCopyOfThree,
         {{"ensure_length", kGrowth, "memory allocation: original 0, new 3\n"},
          {"copy_no_alloc", kBad, kNotOwner}}},
        {"copy_no_alloc past an owned maximum", [](Seq *s) { Api::set_maximum(s, 2); },
         refusesCopyOfThree,
         {{"ensure_length", kGrowth, "memory allocation: original 0, new 3\n"},
          {"copy_no_allocI", kSpace, "available space 2 < 3\n"}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Seq *s = this->fresh();
        Api::initialize(s);
        if (row.prepare) row.prepare(s);
        Seq before;
        std::memcpy(static_cast<void *>(&before), s, sizeof(Seq));
        Capture capture;
        EXPECT_TRUE(row.refused(s));
        EXPECT_EQ(capture.lines(), render<Api>(row.lines));
        EXPECT_EQ(std::memcmp(&before, s, sizeof(Seq)), 0) << "the record changed";
        for (int level : levels()) EXPECT_TRUE(level == JIX_LOG_BIT_EXCEPTION || level == JIX_LOG_BIT_LOCAL);
    }
}

TYPED_TEST(SequenceTest, NullArgumentsAreBadParameters)
{
    using Api = TypeParam;
    using Seq = typename Api::Seq;
    using T = typename Api::Element;
    Seq *valid = this->fresh();
    DDS_TypeAllocationParams_t allocation = DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;
    DDS_TypeDeallocationParams_t deallocation = DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT;
    void *token = nullptr;
    T one[1];
    std::memset(static_cast<void *>(one), 0, sizeof(one));
    struct Row {
        std::function<bool()> call; /* true when the result is the failure result */
        std::vector<Expected> lines;
    };
    const std::string bad = kBadSelf;
    const std::vector<Row> rows = {
        {[] { return !Api::initialize(nullptr); }, {{"initialize", kBad, bad}}},
        {[] { return !Api::finalize(nullptr); }, {{"set_maximum", kBad, bad}}},
        {[] { return Api::get_length(nullptr) == 0; }, {{"get_length", kBad, bad}}},
        {[] { return Api::get_maximum(nullptr) == 0; }, {{"get_maximum", kBad, bad}}},
        {[] { return !Api::set_length(nullptr, 1); }, {{"set_length", kBad, bad}}},
        {[] { return !Api::ensure_length(nullptr, 1, 1); },
         {{"get_maximum", kBad, bad}, {"has_ownership", kBad, bad}, {"ensure_length", kBad, kNotOwner}}},
        {[] { return !Api::set_maximum(nullptr, 1); }, {{"set_maximum", kBad, bad}}},
        {[] { return !Api::set_absolute_maximum(nullptr, 1); }, {{"set_absolute_maximum", kBad, bad}}},
        {[] { return Api::get_reference(nullptr, 0) == nullptr; }, {{"get_reference", kBad, bad}}},
        {[] {
             T zero;
             std::memset(static_cast<void *>(&zero), 0, sizeof(T));
             T got = Api::get(nullptr, 0);
             return std::memcmp(&got, &zero, sizeof(T)) == 0;
         },
         {{"get", kBad, bad}}},
        {[] { return !Api::has_ownership(nullptr); }, {{"has_ownership", kBad, bad}}},
        {[] { return !Api::loan_contiguous(nullptr, nullptr, 0, 0); }, {{"loan_contiguous", kBad, bad}}},
        {[] { return !Api::loan_discontiguous(nullptr, nullptr, 0, 0); },
         {{"loan_discontiguous", kBad, bad}}},
        {[] { return !Api::unloan(nullptr); }, {{"unloan", kBad, bad}}},
        {[] { return Api::get_contiguous_buffer(nullptr) == nullptr; },
         {{"get_contiguous_bufferI", kBad, bad}}},
        {[] { return Api::get_contiguous_bufferI(nullptr) == nullptr; },
         {{"get_contiguous_bufferI", kBad, bad}}},
        {[] { return Api::get_discontiguous_buffer(nullptr) == nullptr; },
         {{"get_discontiguous_bufferI", kBad, bad}}},
        {[] { return Api::get_discontiguous_bufferI(nullptr) == nullptr; },
         {{"get_discontiguous_bufferI", kBad, bad}}},
        {[valid] { return !Api::copy_no_alloc(nullptr, valid); }, {{"copy_no_alloc", kBad, bad}}},
        {[valid] { return !Api::copy_no_alloc(valid, nullptr); },
         {{"copy_no_alloc", kBad, "ERROR: Bad parameter: src\n"}}},
        {[valid] { return Api::copy(nullptr, valid) == nullptr; }, {{"copy", kBad, bad}}},
        {[valid] { return Api::copy(valid, nullptr) == nullptr; },
         {{"copy", kBad, "ERROR: Bad parameter: src\n"}}},
        {[&one] { return !Api::from_array(nullptr, one, 1); },
         {{"copy", kBad, bad}, {"from_array", kSet, "ERROR: Failed to set copying array sequence\n"}}},
        {[&allocation] {
             Api::get_element_allocation_params(nullptr, &allocation);
             return true;
         },
         {{"get_element_allocation_params", kBad, bad}}},
        {[valid] {
             Api::get_element_allocation_params(valid, nullptr);
             return true;
         },
         {{"get_element_allocation_params", kBad, "ERROR: Bad parameter: params\n"}}},
        {[&allocation] { return !Api::set_element_allocation_params(nullptr, &allocation); },
         {{"set_element_allocation_params", kBad, bad}}},
        {[valid] { return !Api::set_element_allocation_params(valid, nullptr); },
         {{"set_element_allocation_params", kBad, "ERROR: Bad parameter: params\n"}}},
        {[&deallocation] {
             Api::get_element_deallocation_params(nullptr, &deallocation);
             return true;
         },
         {{"get_element_deallocation_params", kBad, bad}}},
        {[&deallocation] { return !Api::set_element_deallocation_params(nullptr, &deallocation); },
         {{"set_element_deallocation_params", kBad, bad}}},
        {[valid] { return !Api::set_element_deallocation_params(valid, nullptr); },
         {{"set_element_deallocation_params", kBad, "ERROR: Bad parameter: params\n"}}},
        {[] { return !Api::get_element_pointers_allocation(nullptr); },
         {{"get_element_pointers_allocation", kBad, bad}}},
        {[] { return !Api::set_element_pointers_allocation(nullptr, DDS_BOOLEAN_TRUE); },
         {{"set_element_pointers_allocation", kBad, bad}}},
        {[] {
             Api::set_read_tokenI(nullptr, nullptr, nullptr);
             return true;
         },
         {{"set_read_tokenI", kBad, bad}}},
        {[&token] {
             Api::get_read_tokenI(nullptr, &token, &token);
             return token == nullptr;
         },
         {{"get_read_tokenI", kBad, bad}}},
    };
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(index++);
        Capture capture;
        EXPECT_TRUE(row.call());
        EXPECT_EQ(capture.lines(), render<Api>(row.lines));
    }
    EXPECT_EQ(valid->init_magic, 0u) << "no failing call initialized its other argument";
}

TYPED_TEST(SequenceTest, MasksGateEveryLine)
{
    using Api = TypeParam;
    {
        Capture capture(~DDS_SUBMODULE_MASK_SEQUENCE & 0xFFFF, 0xFF);
        auto *s = this->fresh();
        EXPECT_FALSE(Api::set_maximum(s, -1));
        EXPECT_TRUE(Api::set_length(s, 1));
        EXPECT_TRUE(capture.lines().empty()) << "submodule 0x1 off";
        EXPECT_TRUE(levels().empty()) << "the level hook is told only what prints";
    }
    {
        Capture capture(DDS_SUBMODULE_MASK_SEQUENCE, JIX_LOG_BIT_EXCEPTION);
        auto *s = this->fresh();
        EXPECT_TRUE(Api::set_length(s, 2));
        EXPECT_FALSE(Api::set_maximum(s, -1));
        EXPECT_EQ(capture.lines(),
                  render<Api>({{"set_maximum", kAssert, "!assert max size must be positive\n"}}))
            << "the growth line is at local status";
        EXPECT_EQ(levels(), (std::vector<int>{JIX_LOG_BIT_EXCEPTION}));
    }
}

