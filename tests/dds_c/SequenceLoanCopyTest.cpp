/* Loans, copies and arrays over every instance and counting form: the loan
 * check order, lent elements left untouched, the copy growth rules, the
 * temporary loan of to_array and from_array, access out of range and the
 * read tokens. */
#include "SequenceSuite.h"

/* ------------------------------------------------------------------------
 * Loans */

TYPED_TEST(SequenceTest, LoanChecksComeInTheirOrder)
{
    using Api = TypeParam;
    using Seq = typename Api::Seq;
    using T = typename Api::Element;
    T *buffer = this->elements(4);
    T *pointers[4] = {&buffer[0], &buffer[1], &buffer[2], &buffer[3]};
    struct Row {
        const char *name;
        std::function<void(Seq *)> prepare;
        bool withBuffer;
        DDS_Long length, maximum;
        Expected line;
    };
    // Each row also breaks a later rule where it can, which fixes the order of the checks. The
    // first passes -1 for both numbers yet reports the occupied slots; "length above maximum" has
    // no buffer yet reports 3 < 5. The absolute maximum is tested with a valid buffer, where 3
    // exceeds the limit of 2.
    const std::vector<Row> rows = {
        {"slots first", [](Seq *s) { Api::set_maximum(s, 1); }, true, -1, -1,
         {"", kAssert, "!assert max size must be 0\n"}},
        {"negative length", nullptr, true, -1, 2, {"", kAssert, "!assert negative argument\n"}},
        {"negative maximum", nullptr, false, 0, -1, {"", kAssert, "!assert negative argument\n"}},
        {"length above maximum", nullptr, false, 5, 3, {"", kSpace, "available space 3 < 5\n"}},
        {"no buffer", nullptr, false, 0, 2,
         {"", kAssert, "!assert NULL buffer can't have non-zero maximum\n"}},
        {"above the absolute maximum", [](Seq *s) { Api::set_absolute_maximum(s, 2); }, true, 0, 3,
         {"", kAssert, "!assert new_max greater than absolute maximum size\n"}},
    };
    for (int discontiguous = 0; discontiguous < 2; ++discontiguous) {
        const char *operation = discontiguous ? "loan_discontiguous" : "loan_contiguous";
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(operation) + ": " + row.name);
            Seq *s = this->fresh();
            Api::initialize(s);
            // A row with nullptr here has an empty function and is skipped. The preparation runs
            // before the capture starts, so the growth in the first row adds nothing to the
            // expected lines.
            if (row.prepare) row.prepare(s);
            Capture capture;
            const bool loaned =
                discontiguous
                    ? Api::loan_discontiguous(s, row.withBuffer ? pointers : nullptr, row.length,
                                              row.maximum)
                    : Api::loan_contiguous(s, row.withBuffer ? buffer : nullptr, row.length,
                                           row.maximum);
            EXPECT_FALSE(loaned);
            // The rows leave the operation name empty because both kinds of loan must log the same
            // text under their own name.
            Expected expected = row.line;
            expected.operation = operation;
            EXPECT_EQ(capture.lines(), render<Api>({expected}));
            // A refused loan must not clear the ownership flag, or the slot that the first row
            // allocated would be treated as the caller's.
            EXPECT_TRUE(s->owned);
        }
    }
    /* A loan of no slots and no buffer is a loan. */
    Seq *s = this->fresh();
    // The maximum is 0 both before and during this loan, so only the ownership flag tells a loan
    // of nothing from an empty owned sequence.
    EXPECT_TRUE(Api::loan_contiguous(s, nullptr, 0, 0));
    EXPECT_FALSE(Api::has_ownership(s));
    EXPECT_EQ(Api::get_maximum(s), 0);
    EXPECT_TRUE(Api::unloan(s));
}

TYPED_TEST(SequenceTest, LoansLendTheCallersElementsUntouched)
{
    using Api = TypeParam;
    using Seq = typename Api::Seq;
    using T = typename Api::Element;
    using V = typename Api::V;
    T *buffer = this->elements(4, 10); /* keys 10 .. 13 */
    // Making the caller's elements may itself have been counted, so the checks at the end compare
    // against this snapshot.
    const ElementLedger before = ledger();

    Seq *s = this->fresh();
    // The length is 3 and the maximum 4: buffer[3], with key 13, is lent but is not an element
    // until the length is raised.
    ASSERT_TRUE(Api::loan_contiguous(s, buffer, 3, 4));
    EXPECT_FALSE(Api::has_ownership(s));
    EXPECT_EQ(Api::get_contiguous_buffer(s), buffer);
    EXPECT_EQ(Api::get_discontiguous_buffer(s), nullptr);
    EXPECT_EQ(Api::get_reference(s, 2), &buffer[2]);
    EXPECT_EQ(this->keys(s), (std::vector<int>{10, 11, 12}));
    EXPECT_TRUE(Api::set_length(s, 4)) << "within the loan's maximum";
    // Returning the loan restores an owned, empty record, which is the state that the next loan
    // requires.
    EXPECT_TRUE(Api::unloan(s));
    EXPECT_TRUE(Api::has_ownership(s));
    EXPECT_EQ(Api::get_maximum(s), 0);
    EXPECT_EQ(Api::get_contiguous_buffer(s), nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(V::key(buffer[i]), 10 + i);

    /* Element addresses in reverse: element i is the i-th address. */
    T *pointers[3] = {&buffer[2], &buffer[1], &buffer[0]};
    ASSERT_TRUE(Api::loan_discontiguous(s, pointers, 3, 3));
    // The sequence holds the caller's own address array, so that array, like the elements, must
    // stay valid until unloan.
    EXPECT_EQ(Api::get_discontiguous_bufferI(s), pointers);
    EXPECT_EQ(Api::get_reference(s, 0), &buffer[2]);
    T got = Api::get(s, 1);
    EXPECT_EQ(V::key(got), 11);
    auto *src = this->filled(3, 3, 21); /* keys 21, 22, 23 */
    // Elements are written in index order through the reversed addresses: 21 goes to buffer[2], 22
    // to buffer[1] and 23 to buffer[0].
    ASSERT_TRUE(Api::copy_no_alloc(s, src));
    EXPECT_EQ(V::key(buffer[2]), 21) << "written through the first address";
    EXPECT_EQ(V::key(buffer[0]), 23);
    EXPECT_EQ(V::key(buffer[3]), 13) << "no address, untouched";

    /* A zero-slot loan is replaced by one of the other kind, which clears
     * the first one's buffer field. */
    ASSERT_TRUE(Api::unloan(s));
    ASSERT_TRUE(Api::loan_discontiguous(s, pointers, 0, 0));
    // No unloan is needed in between, because the loan check asks for a maximum of 0 and not for
    // ownership. If the old address array were left in its field, the record would hold buffers of
    // both kinds.
    ASSERT_TRUE(Api::loan_contiguous(s, buffer, 2, 2));
    EXPECT_EQ(Api::get_discontiguous_buffer(s), nullptr);
    EXPECT_EQ(Api::get_reference(s, 0), &buffer[0]);
    ASSERT_TRUE(Api::unloan(s));
    ASSERT_TRUE(Api::loan_contiguous(s, buffer, 0, 0));
    // The same replacement in the other direction: the contiguous field must be cleared, so that
    // element 0 is found through the first address, which is buffer[2].
    ASSERT_TRUE(Api::loan_discontiguous(s, pointers, 1, 1));
    EXPECT_EQ(Api::get_contiguous_buffer(s), nullptr);
    EXPECT_EQ(Api::get_reference(s, 0), &buffer[2]);
    ASSERT_TRUE(Api::unloan(s));

    if (isCounted<Api>()) {
        EXPECT_EQ(ledger().initializes - before.initializes, 3) << "only the source's slots";
        EXPECT_EQ(ledger().finalizes, before.finalizes) << "a loan is never finalized";
    }
}

/* ------------------------------------------------------------------------
 * Copies and arrays */

TYPED_TEST(SequenceTest, CopyGrowsToTheSourceMaximum)
{
    using Api = TypeParam;
    using Seq = typename Api::Seq;
    using V = typename Api::V;
    struct Row {
        const char *name;
        int destinationMaximum; /* -1: a zero-filled destination */
        int expectedMaximum;
    };
    // The destination grows only when its maximum is below the source length of 3, and then to the
    // source maximum of 8. So 2 becomes 8, while 5 already holds three elements and stays 5; copy
    // never shrinks the destination here.
    const Row rows[] = {{"empty destination", -1, 8}, {"maximum below the length", 2, 8},
                        {"maximum at least the length", 5, 5}, {"maximum above the source", 9, 9}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Seq *src = this->filled(3, 8);
        Seq *dst = this->fresh();
        // With -1 the record stays zero-filled, so copy itself has to initialize it.
        if (row.destinationMaximum >= 0) {
            ASSERT_TRUE(Api::set_maximum(dst, row.destinationMaximum));
        }
        ASSERT_EQ(Api::copy(dst, src), dst);
        EXPECT_EQ(Api::get_maximum(dst), row.expectedMaximum);
        EXPECT_EQ(this->keys(dst), (std::vector<int>{1, 2, 3}));
        // The source is changed after the copy; a destination that shared the element would now
        // read 99 instead of 1.
        V::set(Api::get_reference(src, 0), 99);
        EXPECT_EQ(V::key(*Api::get_reference(dst, 0)), 1) << "an independent copy";
    }

    /* A zero-filled source copies as empty and is initialized by copy;
     * copy_no_allocI reads an uninitialized source as empty and leaves it. */
    Seq *dst = this->filled(2);
    Seq *zero = this->fresh();
    // This call has to come before copy, which initializes the source and would leave no
    // uninitialized record to test.
    EXPECT_TRUE(Api::copy_no_allocI(dst, zero));
    EXPECT_EQ(Api::get_length(dst), 0);
    EXPECT_EQ(zero->init_magic, 0u);
    EXPECT_EQ(Api::copy(dst, zero), dst);
    EXPECT_EQ(zero->init_magic, 0x7344u);

    /* Into a loan too small, copy fails in set_maximum. */
    typename Api::Element *two = this->elements(2);
    Seq *loaned = this->fresh();
    ASSERT_TRUE(Api::loan_contiguous(loaned, two, 0, 2));
    Seq *three = this->filled(3);
    Seq *pair = this->filled(2);
    Capture capture;
    // Three elements do not fit into two lent slots, so copy tries to grow, and set_maximum
    // refuses because the buffer belongs to the caller.
    EXPECT_EQ(Api::copy(loaned, three), nullptr);
    EXPECT_EQ(capture.lines(),
              render<Api>({{"set_maximum", kAssert, "!assert buffer must not be loaned\n"}}));
    capture.clear();
    // Two elements fit into the loan, so no growth is tried and the caller's elements are
    // overwritten in place.
    EXPECT_EQ(Api::copy(loaned, pair), loaned) << "a loan large enough is written";
    EXPECT_EQ(this->keys(loaned), (std::vector<int>{1, 2}));
    EXPECT_TRUE(Api::unloan(loaned));
}

TYPED_TEST(SequenceTest, ArraysGoThroughATemporaryLoan)
{
    using Api = TypeParam;
    using Seq = typename Api::Seq;
    using T = typename Api::Element;
    using V = typename Api::V;
    Seq *s = this->filled(3);

    T *shortArray = this->elements(2, 50);
    {
        Capture capture;
        // The space check comes before the first element is written, so the array keeps its keys.
        // The inner step logs first, then to_array adds its own line.
        EXPECT_FALSE(Api::to_array(s, shortArray, 2));
        EXPECT_EQ(capture.lines(),
                  render<Api>({{"copy_no_allocI", kSpace, "available space 2 < 3\n"},
                               {"to_array", kSet, "ERROR: Failed to set copying array sequence\n"}}));
        EXPECT_EQ(V::key(shortArray[0]), 50) << "untouched";
    }
    T *longArray = this->elements(5, 50);
    // Three of five elements are overwritten, which leaves the keys 1, 2, 3, 53, 54; the
    // from_array call below reads this result.
    ASSERT_TRUE(Api::to_array(s, longArray, 5));
    EXPECT_EQ(V::key(longArray[2]), 3);
    EXPECT_EQ(V::key(longArray[3]), 53) << "beyond the length, untouched";
    {
        Capture capture;
        // A negative length already fails when the array is lent, so the copy step is not reached
        // and logs nothing.
        EXPECT_FALSE(Api::to_array(s, longArray, -1));
        EXPECT_EQ(capture.lines(),
                  render<Api>({{"loan_contiguous", kAssert, "!assert negative argument\n"},
                               {"to_array", kSet, "ERROR: Failed to set loan contiguous array\n"}}));
    }
    Seq *zero = this->fresh();
    EXPECT_TRUE(Api::to_array(zero, longArray, 5));
    Seq none;
    // The comparison covers the whole record, padding included, so the reference is cleared byte
    // by byte. An initialized record would differ in its magic value.
    std::memset(static_cast<void *>(&none), 0, sizeof(none));
    EXPECT_EQ(std::memcmp(&none, zero, sizeof(Seq)), 0) << "to_array leaves a zero record zero";

    Seq *target = this->fresh();
    // The maximum becomes exactly the array length of 4, and the fourth key is 53 because to_array
    // did not touch that element.
    ASSERT_TRUE(Api::from_array(target, longArray, 4));
    EXPECT_EQ(Api::get_maximum(target), 4);
    EXPECT_EQ(this->keys(target), (std::vector<int>{1, 2, 3, 53}));
    EXPECT_TRUE(Api::has_ownership(target));

    Seq *loaned = this->fresh();
    ASSERT_TRUE(Api::loan_contiguous(loaned, shortArray, 0, 2));
    Capture capture;
    // Four elements need more than the two lent slots; the growth is refused, and from_array
    // reports the failure after set_maximum.
    EXPECT_FALSE(Api::from_array(loaned, longArray, 4));
    EXPECT_EQ(capture.lines(),
              render<Api>({{"set_maximum", kAssert, "!assert buffer must not be loaned\n"},
                           {"from_array", kSet, "ERROR: Failed to set copying array sequence\n"}}));
    EXPECT_TRUE(Api::unloan(loaned));
}

/* ------------------------------------------------------------------------
 * Access out of range, read tokens */

TYPED_TEST(SequenceTest, GetOutOfRangeReturnsElementZeroOrAZeroElement)
{
    using Api = TypeParam;
    using T = typename Api::Element;
    using V = typename Api::V;
    T zero;
    // The bytes are cleared because the result is compared with memcmp, which also looks at any
    // padding in the element type.
    std::memset(static_cast<void *>(&zero), 0, sizeof(T));

    auto *empty = this->fresh();
    {
        Capture capture;
        T got = Api::get(empty, 0); /* no slot 0: nothing is read */
        EXPECT_EQ(std::memcmp(&got, &zero, sizeof(T)), 0);
        EXPECT_EQ(capture.lines(),
                  render<Api>({{"get", kAssert, "!assert index out of bounds\n"}}));
    }
    auto *grown = this->fresh();
    ASSERT_TRUE(Api::set_maximum(grown, 3));
    // Index 5 is out of range, but slot 0 exists, so it is returned even though the length is 0.
    T got = Api::get(grown, 5);
    EXPECT_TRUE(V::fresh(got)) << "slot 0 of a new buffer";
    auto *s = this->filled(2, 4, 7);
    // Index 2 is within the maximum of 4 but not within the length of 2, so the length is the
    // bound and element 0 with key 7 comes back. The value alone does not reveal the error, so
    // callers must check the index first.
    EXPECT_EQ(V::key(Api::get(s, 2)), 7);
    EXPECT_EQ(V::key(Api::get(s, -1)), 7);
    EXPECT_EQ(V::key(Api::get(s, 1)), 8);
}

TYPED_TEST(SequenceTest, ReadTokensAreKeptThroughLoans)
{
    using Api = TypeParam;
    auto *s = this->fresh();
    int a = 0, b = 0;
    // The record is initialized before the tokens are stored; in the other order, initialization
    // would clear them again.
    Api::set_read_tokenI(s, &a, &b);
    EXPECT_EQ(s->init_magic, 0x7344u);
    // Lending and returning rewrite the buffer and ownership fields, but must leave both tokens as
    // they were set.
    ASSERT_TRUE(Api::loan_contiguous(s, nullptr, 0, 0));
    ASSERT_TRUE(Api::unloan(s));
    void *one = nullptr, *two = nullptr;
    Api::get_read_tokenI(s, &one, &two);
    EXPECT_EQ(one, &a);
    EXPECT_EQ(two, &b);
}
