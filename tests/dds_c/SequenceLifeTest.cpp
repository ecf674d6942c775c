/* The sequence life cycle over every instance and counting form: lazy
 * initialization, exact growth with every slot initialized and finalized,
 * length changes that touch no element, the growth report, and the
 * element parameters in force. */
#include "SequenceSuite.h"

/* ------------------------------------------------------------------------
 * Life cycle */

TYPED_TEST(SequenceTest, ZeroFilledRecordInitializesOnFirstUse)
{
    using Api = TypeParam;
    auto *s = this->fresh();
    // The nines make sure that the zero sum below comes from values written by the getter.
    DDS_TypeAllocationParams_t read = {9, 9, 9};
    Api::get_element_allocation_params(s, &read);
    EXPECT_EQ(read.pointers + read.optional_members + read.memory, 0) << "read as it stands";
    const DDS_TypeAllocationParams_t early = {0, 1, 0};
    // The values are stored although the record is not initialized yet, but they do not last: the
    // first initializing call replaces {0, 1, 0} with the defaults {1, 0, 1}.
    EXPECT_TRUE(Api::set_element_allocation_params(s, &early));
    EXPECT_EQ(s->init_magic, 0u) << "parameter operations do not initialize";

    // Asking for the length is the first call here that initializes the record, which the magic
    // value then shows.
    EXPECT_EQ(Api::get_length(s), 0);
    EXPECT_EQ(s->init_magic, 0x7344u);
    EXPECT_EQ(Api::get_maximum(s), 0);
    EXPECT_TRUE(Api::has_ownership(s));
    EXPECT_EQ(s->absolute_maximum, 0x7fffffffu);
    Api::get_element_allocation_params(s, &read);
    EXPECT_EQ(read.pointers, 1);
    EXPECT_EQ(read.optional_members, 0);
    EXPECT_EQ(read.memory, 1) << "defaults replace what was set before";
    DDS_TypeDeallocationParams_t freeing = {0, 0};
    Api::get_element_deallocation_params(s, &freeing);
    EXPECT_EQ(freeing.pointers, 1);
    EXPECT_EQ(freeing.optional_members, 1);

    /* initialize writes the state whatever the record held */
    s->maximum = 7;
    s->length = 3;
    s->owned = DDS_BOOLEAN_FALSE;
    s->read_token_1 = s;
    // The record already carries the magic value, so this reset shows that initialize does not
    // skip a marked record. No buffer is held at this point, so overwriting the fields loses no
    // storage.
    EXPECT_TRUE(Api::initialize(s));
    EXPECT_EQ(s->maximum, 0);
    EXPECT_EQ(s->length, 0);
    EXPECT_TRUE(s->owned);
    EXPECT_EQ(s->read_token_1, nullptr);
}

TYPED_TEST(SequenceTest, SetMaximumGrowsToExactlyAndKeepsThePrefix)
{
    using Api = TypeParam;
    using V = typename Api::V;
    auto *s = this->fresh();
    EXPECT_TRUE(Api::set_maximum(s, 0)) << "0 on an empty record";
    EXPECT_EQ(Api::get_contiguous_buffer(s), nullptr);

    ASSERT_TRUE(Api::set_maximum(s, 5));
    EXPECT_EQ(Api::get_maximum(s), 5);
    EXPECT_EQ(Api::get_length(s), 0);
    auto *buffer = Api::get_contiguous_buffer(s);
    ASSERT_NE(buffer, nullptr);
    // The length is still 0, so the slots are read through the buffer: they are initialized up to
    // the maximum, not up to the length.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(V::fresh(buffer[i])) << "slot " << i;
    if (isCounted<Api>() && Api::form != Form::PlainValue) {
        EXPECT_EQ(ledger().initializes, 5);
    }

    ASSERT_TRUE(Api::set_length(s, 3));
    for (int i = 0; i < 3; ++i) V::set(Api::get_reference(s, i), i + 1);
    EXPECT_TRUE(Api::set_maximum(s, 5));
    EXPECT_EQ(Api::get_contiguous_buffer(s), buffer) << "same maximum: same buffer";

    // The reset also empties the set of live elements, so the five slots still in the buffer are
    // entered again; the shrink below will finalize them.
    ledger().reset();
    if (isCounted<Api>()) {
        for (int i = 0; i < 5; ++i) ledger().live.insert(&buffer[i]);
    }
    // Shrinking below the length cuts it from 3 to 2. A new block of two slots is initialized, two
    // elements are copied into it and the five old slots are finalized, which leaves two live
    // elements.
    ASSERT_TRUE(Api::set_maximum(s, 2));
    EXPECT_EQ(Api::get_maximum(s), 2);
    EXPECT_EQ(this->keys(s), (std::vector<int>{1, 2}));
    if (isCounted<Api>() && Api::form != Form::PlainValue) {
        EXPECT_EQ(ledger().initializes, 2);
        EXPECT_EQ(ledger().copies, 2);
        EXPECT_EQ(ledger().finalizes, 5) << "every old slot, not only the first length";
        EXPECT_EQ(ledger().live.size(), 2u);
    }

    ASSERT_TRUE(Api::set_maximum(s, 4));
    EXPECT_EQ(Api::get_length(s), 2);
    // Slots 2 and 3 come from the new block, so they must read as fresh; the key 3 dropped by the
    // shrink must not come back.
    ASSERT_TRUE(Api::set_length(s, 4));
    EXPECT_EQ(V::key(*Api::get_reference(s, 0)), 1);
    EXPECT_EQ(V::key(*Api::get_reference(s, 1)), 2);
    EXPECT_TRUE(V::fresh(*Api::get_reference(s, 2)));
    EXPECT_TRUE(V::fresh(*Api::get_reference(s, 3)));

    EXPECT_TRUE(Api::finalize(s));
    EXPECT_EQ(Api::get_maximum(s), 0);
    EXPECT_EQ(Api::get_contiguous_buffer(s), nullptr);
    EXPECT_EQ(s->init_magic, 0x7344u) << "the record stays usable";
}

TYPED_TEST(SequenceTest, LengthChangesWithinTheMaximumTouchNoElement)
{
    using Api = TypeParam;
    auto *s = this->filled(3);
    const int calls = ledger().initializes + ledger().finalizes + ledger().copies;
    // Keys 2 and 3 reappear after going down to 1 and back to 3, because shortening the length
    // neither finalizes nor clears the elements beyond it.
    EXPECT_TRUE(Api::set_length(s, 1));
    EXPECT_TRUE(Api::set_length(s, 3));
    EXPECT_EQ(this->keys(s), (std::vector<int>{1, 2, 3}));
    // Length 2 fits the maximum of 3, so the requested maximum of 9 is ignored and no growth takes
    // place.
    EXPECT_TRUE(Api::ensure_length(s, 2, 9)) << "fits: only the length changes";
    EXPECT_EQ(Api::get_maximum(s), 3);
    EXPECT_EQ(ledger().initializes + ledger().finalizes + ledger().copies, calls);
}

TYPED_TEST(SequenceTest, GrowthThroughTheLengthIsExactAndReported)
{
    using Api = TypeParam;
    auto *s = this->fresh();
    // The capture starts after the record is made, so its lines come from the growth alone.
    Capture capture;
    ASSERT_TRUE(Api::set_length(s, 5));
    EXPECT_EQ(Api::get_maximum(s), 5);
    EXPECT_EQ(Api::get_length(s), 5);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Api::V::fresh(*Api::get_reference(s, i)));
    EXPECT_EQ(capture.lines(), render<Api>({{"ensure_length", kGrowth,
                                             "memory allocation: original 0, new 5\n"}}));
    EXPECT_EQ(levels(), (std::vector<int>{JIX_LOG_BIT_LOCAL}));

    capture.clear();
    // Length 6 exceeds the maximum of 5, so the sequence grows to the requested 8, not just to 6,
    // and the report names the old and new maximum.
    ASSERT_TRUE(Api::ensure_length(s, 6, 8));
    EXPECT_EQ(Api::get_maximum(s), 8);
    EXPECT_EQ(capture.lines(), render<Api>({{"ensure_length", kGrowth,
                                             "memory allocation: original 5, new 8\n"}}));
}

/* ------------------------------------------------------------------------
 * Parameters */

TYPED_TEST(SequenceTest, ParametersInForceReachTheElements)
{
    using Api = TypeParam;
    auto *s = this->fresh();
    // Initialization has to come before the parameters are set, since a later first use would
    // overwrite them with the defaults.
    Api::initialize(s);
    const DDS_TypeAllocationParams_t allocation = {0, 1, 0};
    ASSERT_TRUE(Api::set_element_allocation_params(s, &allocation));
    ASSERT_TRUE(Api::set_maximum(s, 2));
    // The Extended form passes on the pointers flag but not the memory flag, so memory reads 1
    // although 0 was set. The Params form receives the three values as they are.
    if (isCounted<Api>() && Api::form == Form::Extended) {
        EXPECT_EQ(ledger().lastPointers, 0);
        EXPECT_EQ(ledger().lastMemory, 1) << "initialize_ex always gets TRUE";
    }
    if (isCounted<Api>() && Api::form == Form::Params) {
        EXPECT_EQ(ledger().lastPointers, 0);
        EXPECT_EQ(ledger().lastOptional, 1);
        EXPECT_EQ(ledger().lastMemory, 0);
    }
    const DDS_TypeDeallocationParams_t deallocation = {0, 0};
    EXPECT_TRUE(Api::set_element_deallocation_params(s, &deallocation)) << "any maximum";
    // Both slots made by the growth to 2 are finalized with the deallocation parameters set just
    // above, although the length was never raised.
    ASSERT_TRUE(Api::finalize(s));
    if (isCounted<Api>() && (Api::form == Form::Extended || Api::form == Form::Params)) {
        EXPECT_EQ(ledger().lastFreePointers, 0);
        EXPECT_EQ(ledger().finalizes, 2);
    }

    // This one switch writes the pointers flag of both parameter records, so elements are not
    // allocated under one setting and freed under the other.
    ASSERT_TRUE(Api::set_element_pointers_allocation(s, DDS_BOOLEAN_FALSE));
    EXPECT_FALSE(Api::get_element_pointers_allocation(s));
    EXPECT_EQ(s->element_allocation_params.pointers, 0);
    EXPECT_EQ(s->element_deallocation_params.pointers, 0);
    ASSERT_TRUE(Api::set_element_pointers_allocation(s, DDS_BOOLEAN_TRUE));
    // The parameters take effect when slots are initialized, so they are restored before the
    // growth to 1 and not after it.
    ASSERT_TRUE(Api::set_element_allocation_params(s, &DDS_TYPE_ALLOCATION_PARAMS_DEFAULT));
    ASSERT_TRUE(Api::set_maximum(s, 1));
    if (isCounted<Api>() && (Api::form == Form::Extended || Api::form == Form::Params)) {
        EXPECT_EQ(ledger().lastPointers, 1);
    }
    EXPECT_TRUE(Api::V::fresh(Api::get_contiguous_buffer(s)[0]));
}

