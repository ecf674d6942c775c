/* The octet, locator and locator filter sequences to and from the
 * presentation layer's records: sharing towards it, copying back, the
 * fixed bounds of its locator lists, and the set-up form its copy fills. */
#include "dds_c/infrastructure/DdsPresentationConversion.h"
#include "dds_c/infrastructure/DdsSequenceExtras.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include "platform/Heap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Ids = std::vector<DDS_EncapsulationId_t>;

// Fills one locator, with only the last address octet set and the other 15 zero. The ids replace
// those the locator held; an empty list leaves it with none. It returns void because the ASSERT
// inside needs that.
void setLocator(DDS_Locator_t *locator, DDS_Long kind, DDS_UnsignedLong port, DDS_Octet last,
                const Ids &ids)
{
    locator->kind = kind;
    locator->port = port;
    std::memset(locator->address, 0, sizeof(locator->address));
    locator->address[15] = last;
    ASSERT_TRUE(DDS_EncapsulationIdSeq_from_array(&locator->encapsulations, ids.data(),
                                                  static_cast<DDS_Long>(ids.size())));
}

/* An owning locator filter sequence whose filters are described by their
 * expressions (NULL: none) and one locator each. */
struct Filters {
    // Owns the sequence, its texts and the name. Hand it on by reference: a member-wise copy would
    // release the same memory a second time.
    DDS_LocatorFilterQosPolicy policy = {};
    Filters(std::initializer_list<const char *> expressions, const char *name)
    {
        DDS_LocatorFilterSeq *seq = &policy.locator_filters;
        // The length comes first so that the elements exist before they are filled through
        // references.
        DDS_LocatorFilterSeq_set_length(seq, static_cast<DDS_Long>(expressions.size()));
        DDS_Long i = 0;
        for (const char *expression : expressions) {
            DDS_LocatorFilter_t *filter = DDS_LocatorFilterSeq_get_reference(seq, i);
            // A heap copy and not the literal, because finalizing the sequence frees the
            // expression together with its element.
            filter->filter_expression = DDS_String_dup(expression);
            DDS_LocatorSeq_set_length(&filter->locators, 1);
            // Ports count up from 7400 with the index, so a locator that ends up in the wrong
            // filter is noticed.
            setLocator(DDS_LocatorSeq_get_reference(&filter->locators, 0), 1,
                       7400 + static_cast<DDS_UnsignedLong>(i), 1, {1});
            ++i;
        }
        policy.filter_name = DDS_String_dup(name);
    }
    ~Filters()
    {
        // The sequence releases its elements with their expressions and locators. The filter name
        // lies outside it in the policy and is freed on its own.
        DDS_LocatorFilterSeq_finalize(&policy.locator_filters);
        DDS_String_free(policy.filter_name);
    }
};

/* A presentation filter list of the one entry `channel`. */
PRESLocatorFilterQosProperty oneEntry(PRESLocatorFilterChannel *channel)
{
    // The list points at the caller's entry and copies nothing. A test may therefore change the
    // entry between two reads and see the change through the same list; the entry has to outlive
    // it.
    PRESLocatorFilterQosProperty source = {};
    source.maximum = 1;
    source.length = 1;
    source.channels = channel;
    return source;
}

/* Runs `reads` on an owning filter sequence, then on one on loan of room
 * for one filter, and releases each after it (the loaned element's
 * locators too). */
template <typename Reads>
void inOwningAndLoanedFilters(Reads reads)
{
    // The text area follows the element directly because a loaned sequence gets its expressions
    // packed behind its elements.
    struct Room {
        DDS_LocatorFilter_t elements[1];
        char texts[8];
    } room;
    for (const bool loaned : {false, true}) {
        // The elements must start as valid empty filters, since the read looks at what they held
        // before, and the room is on the stack without initial values.
        std::memset(&room, 0, sizeof(room));
        DDS_LocatorFilterSeq seq = {};
        if (loaned) {
            ASSERT_TRUE(DDS_LocatorFilterSeq_loan_contiguous(&seq, room.elements, 0, 1));
        }
        // A failed ASSERT inside the callable returns from the callable only, so the release below
        // still runs.
        reads(&seq, loaned);
        if (loaned) {
            // Giving back the loan does not release what the element holds. The read allocated the
            // locators, so they are finalized separately; an owning sequence does both at once.
            DDS_LocatorFilterSeq_unloan(&seq);
            DDS_LocatorSeq_finalize(&room.elements[0].locators);
        } else {
            DDS_LocatorFilterSeq_finalize(&seq);
        }
    }
}

/* ------------------------------------------------------------------------
 * Octets */

TEST(PresentationConversionTest, OctetsShareTheBufferOneWayAndCopyBack)
{
    DDS_OctetSeq seq = {};
    // A maximum of 8 with a length of 3 keeps the two numbers apart, so a swapped pair in the
    // record would show.
    ASSERT_TRUE(DDS_OctetSeq_set_maximum(&seq, 8));
    const DDS_Octet three[] = {1, 2, 3};
    ASSERT_TRUE(DDS_OctetSeq_from_array(&seq, three, 3));
    PRESSequenceOctet pres = {};
    DDS_OctetSeq_to_presentation_sequenceI(&seq, &pres);
    // The record borrows the sequence's buffer. It stays valid only until that buffer is released
    // or reallocated.
    EXPECT_EQ(pres.octets, seq.contiguous_buffer);
    EXPECT_EQ(pres.maximum, 8u);
    EXPECT_EQ(pres.length, 3u);
    /* Back onto its own buffer: nothing to copy. */
    EXPECT_EQ(DDS_OctetSeq_from_presentation_sequenceI(&seq, &pres), DDS_RETCODE_OK);
    EXPECT_EQ(seq.contiguous_buffer, pres.octets);
    EXPECT_EQ(DDS_OctetSeq_get_length(&seq), 3);

    /* No contiguous buffer: none, 0, 0 (owning at maximum 0; discontiguous). */
    DDS_OctetSeq empty = {};
    // Filled with nonzero values first, so that the zeros checked below must have been written by
    // the conversion.
    pres = {9, 9, const_cast<DDS_Octet *>(three)};
    DDS_OctetSeq_to_presentation_sequenceI(&empty, &pres);
    EXPECT_EQ(pres.octets, nullptr);
    EXPECT_EQ(pres.maximum, 0u);
    EXPECT_EQ(pres.length, 0u);
    DDS_Octet a = 1;
    DDS_Octet *pointers[] = {&a};
    DDS_OctetSeq loaned = {};
    // The octets of such a loan are reached through an array of pointers. There is no single
    // buffer to share, so the record comes out empty even though the length is 1.
    ASSERT_TRUE(DDS_OctetSeq_loan_discontiguous(&loaned, pointers, 1, 1));
    pres = {9, 9, &a};
    DDS_OctetSeq_to_presentation_sequenceI(&loaned, &pres);
    EXPECT_EQ(pres.octets, nullptr);
    EXPECT_EQ(pres.length, 0u);
    DDS_OctetSeq_unloan(&loaned);

    /* Five octets into an empty owning sequence, then length 0. */
    DDS_Octet five[] = {9, 8, 7, 6, 5};
    PRESSequenceOctet source = {5, 5, five};
    DDS_OctetSeq copy = {};
    EXPECT_EQ(DDS_OctetSeq_from_presentation_sequenceI(&copy, &source), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_OctetSeq_get_length(&copy), 5);
    EXPECT_EQ(std::memcmp(copy.contiguous_buffer, five, 5), 0);
    // This direction copies: the sequence owns a buffer of its own, and the source may go away
    // afterwards.
    EXPECT_NE(copy.contiguous_buffer, five);
    source.length = 0;
    EXPECT_EQ(DDS_OctetSeq_from_presentation_sequenceI(&copy, &source), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_OctetSeq_get_length(&copy), 0);
    // A source of length 0 empties the sequence but keeps its allocation of 5 for the next read.
    EXPECT_EQ(DDS_OctetSeq_get_maximum(&copy), 5);

    /* A loan too short for the source: set failure, ERROR. */
    DDS_Octet two[2] = {};
    DDS_OctetSeq shortLoan = {};
    ASSERT_TRUE(DDS_OctetSeq_loan_contiguous(&shortLoan, two, 0, 2));
    // Set back to 5 after the empty read above, against a loan with room for 2. A loan cannot be
    // reallocated, so the length cannot be set.
    source.length = 5;
    {
        LogCapture log;
        EXPECT_EQ(DDS_OctetSeq_from_presentation_sequenceI(&shortLoan, &source),
                  DDS_RETCODE_ERROR);
        EXPECT_TRUE(log.contains("ERROR: Failed to set length\n")) << log.text();
    }
    DDS_OctetSeq_unloan(&shortLoan);

    DDS_OctetSeq_finalize(&seq);
    DDS_OctetSeq_finalize(&copy);
}

// The helpers return 0 on success and 1 on failure, unlike the conversions with their DDS return
// codes.
TEST(PresentationConversionTest, OctetDefaultAndAllocateAtLeast)
{
    DDS_OctetSeq seq = {};
    ASSERT_TRUE(DDS_OctetSeq_set_maximum(&seq, 6));
    ASSERT_TRUE(DDS_OctetSeq_set_length(&seq, 4));
    // 3 fits the maximum of 6, so nothing is reallocated and both length and maximum stay. Asking
    // for 10 further down raises the maximum to just that.
    EXPECT_EQ(DDS_OctetSeq_allocate_at_leastI(&seq, 3), 0);
    EXPECT_EQ(DDS_OctetSeq_get_maximum(&seq), 6);
    EXPECT_EQ(DDS_OctetSeq_get_length(&seq), 4);
    // The default is an empty sequence, reached by setting the length to 0; the buffer of 6 is
    // kept.
    EXPECT_EQ(DDS_OctetSeq_get_defaultI(&seq), 0);
    EXPECT_EQ(DDS_OctetSeq_get_length(&seq), 0);
    EXPECT_EQ(DDS_OctetSeq_get_maximum(&seq), 6);
    EXPECT_EQ(DDS_OctetSeq_allocate_at_leastI(&seq, 10), 0);
    EXPECT_EQ(DDS_OctetSeq_get_maximum(&seq), 10);
    DDS_OctetSeq_finalize(&seq);

    DDS_Octet buffer[2];
    DDS_OctetSeq loaned = {};
    ASSERT_TRUE(DDS_OctetSeq_loan_contiguous(&loaned, buffer, 0, 2));
    // Takes up the error that the refused growth logs, so that it does not appear in the test's
    // output.
    LogCapture quiet;
    EXPECT_EQ(DDS_OctetSeq_allocate_at_leastI(&loaned, 3), 1) << "a loan cannot grow";
    DDS_OctetSeq_unloan(&loaned);
}

/* ------------------------------------------------------------------------
 * Locator lists */

TEST(PresentationConversionTest, LocatorsRoundTripWithTheirEncapsulations)
{
    DDS_LocatorSeq seq = {};
    ASSERT_TRUE(DDS_LocatorSeq_set_length(&seq, 2));
    // One locator with two encapsulation ids and one with none, so the count has to be carried for
    // each locator separately.
    setLocator(DDS_LocatorSeq_get_reference(&seq, 0), 1, 7410, 5, {0, 1});
    setLocator(DDS_LocatorSeq_get_reference(&seq, 1), 2, 7411, 6, {});
    PRESLocatorQosPolicy pres;
    // Filled with junk so that a field the conversion leaves unwritten does not happen to be 0.
    // The zero at address octet 0 and the count of 0 for the second locator depend on that.
    std::memset(&pres, 0xab, sizeof(pres));
    ASSERT_EQ(DDS_LocatorSeq_to_presentation_qos_policy(&seq, &pres), DDS_RETCODE_OK);
    ASSERT_EQ(pres.count, 2);
    EXPECT_EQ(pres.locators[0].kind, 1);
    EXPECT_EQ(pres.locators[0].port, 7410u);
    EXPECT_EQ(pres.locators[0].address[15], 5);
    EXPECT_EQ(pres.locators[0].address[0], 0);
    ASSERT_EQ(pres.locators[0].encapsulationCount, 2u);
    EXPECT_EQ(pres.locators[0].encapsulations[0], 0);
    EXPECT_EQ(pres.locators[0].encapsulations[1], 1);
    EXPECT_EQ(pres.locators[1].kind, 2);
    EXPECT_EQ(pres.locators[1].encapsulationCount, 0u);

    DDS_LocatorSeq back = {};
    ASSERT_EQ(DDS_LocatorSeq_from_presentation_qos_policy(&back, &pres), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_LocatorSeq_get_length(&back), 2);
    for (DDS_Long i = 0; i < 2; ++i) {
        // Compares element by element, since the encapsulations are sequences with buffers of
        // their own and a plain memory comparison would see different pointers.
        const DDS_Locator_t &a = seq.contiguous_buffer[i];
        const DDS_Locator_t &b = back.contiguous_buffer[i];
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.port, b.port);
        EXPECT_EQ(std::memcmp(a.address, b.address, 16), 0);
        ASSERT_EQ(DDS_EncapsulationIdSeq_get_length(const_cast<DDS_EncapsulationIdSeq *>(
                      &b.encapsulations)),
                  DDS_EncapsulationIdSeq_get_length(const_cast<DDS_EncapsulationIdSeq *>(
                      &a.encapsulations)));
    }
    EXPECT_EQ(DDS_EncapsulationIdSeq_get(&back.contiguous_buffer[0].encapsulations, 1), 1);

    /* A count of 0 leaves the sequence as it was, its length included. */
    PRESLocatorQosPolicy none = {};
    EXPECT_EQ(DDS_LocatorSeq_from_presentation_qos_policy(&back, &none), DDS_RETCODE_OK);
    // Two locators from the earlier read are still there. A caller that wants an empty sequence
    // has to set its length to 0 itself.
    EXPECT_EQ(DDS_LocatorSeq_get_length(&back), 2);
    EXPECT_EQ(DDS_LocatorSeq_setup_policyI(&back, 1), 0);
    // Asking for room for 1 does not shrink a maximum of 2, while 5 raises it.
    EXPECT_EQ(DDS_LocatorSeq_get_maximum(&back), 2);
    EXPECT_EQ(DDS_LocatorSeq_setup_policyI(&back, 5), 0);
    EXPECT_EQ(DDS_LocatorSeq_get_maximum(&back), 5);
    DDS_LocatorSeq_finalize(&seq);
    DDS_LocatorSeq_finalize(&back);
}

// Elements are reused between reads, so an id list that is merely skipped when its count is 0
// would leave the old ids standing.
TEST(PresentationConversionTest, LocatorsReadBackOverEarlierOnesKeepNoOldEncapsulations)
{
    /* The same sequence read twice: the locator of the second list has no
     * encapsulation ids, so the element that held two ends with none. */
    PRESLocatorQosPolicy pres = {};
    pres.count = 1;
    pres.locators[0].kind = 1;
    pres.locators[0].port = 7410;
    pres.locators[0].encapsulationCount = 2;
    pres.locators[0].encapsulations[0] = 0;
    pres.locators[0].encapsulations[1] = 1;
    DDS_LocatorSeq back = {};
    ASSERT_EQ(DDS_LocatorSeq_from_presentation_qos_policy(&back, &pres), DDS_RETCODE_OK);
    // Kept across the second read on purpose: the length stays at 1, so the element stays in place
    // and the pointer shows what the read made of it.
    DDS_Locator_t *locator = DDS_LocatorSeq_get_reference(&back, 0);
    ASSERT_NE(locator, nullptr);
    ASSERT_EQ(DDS_EncapsulationIdSeq_get_length(&locator->encapsulations), 2);

    pres.locators[0].kind = 2;
    pres.locators[0].port = 7411;
    // Only the count drops to 0. The two id values remain in the record's array, and the count
    // alone decides that they are not taken.
    pres.locators[0].encapsulationCount = 0;
    ASSERT_EQ(DDS_LocatorSeq_from_presentation_qos_policy(&back, &pres), DDS_RETCODE_OK);
    EXPECT_EQ(locator->kind, 2);
    EXPECT_EQ(locator->port, 7411u);
    EXPECT_EQ(DDS_EncapsulationIdSeq_get_length(&locator->encapsulations), 0);

    /* Through a filter entry, into an owning sequence and into a loan. */
    PRESLocatorFilterChannel channel = {};
    // A copy of the record as it stands now, with kind 2 and port 7411. The callable below changes
    // the copy's count and leaves pres alone.
    channel.locators = pres;
    const PRESLocatorFilterQosProperty source = oneEntry(&channel);
    inOwningAndLoanedFilters([&](DDS_LocatorFilterSeq *seq, bool loaned) {
        // Set at the start of each pass, because the pass before it left the count at 0.
        channel.locators.locators[0].encapsulationCount = 2;
        ASSERT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(seq, &source), DDS_RETCODE_OK);
        DDS_LocatorFilter_t *filter = DDS_LocatorFilterSeq_get_reference(seq, 0);
        DDS_Locator_t *inFilter = DDS_LocatorSeq_get_reference(&filter->locators, 0);
        ASSERT_NE(inFilter, nullptr);
        ASSERT_EQ(DDS_EncapsulationIdSeq_get_length(&inFilter->encapsulations), 2);
        channel.locators.locators[0].encapsulationCount = 0;
        ASSERT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(seq, &source), DDS_RETCODE_OK);
        EXPECT_EQ(DDS_EncapsulationIdSeq_get_length(&inFilter->encapsulations), 0)
            << "loaned " << loaned;
    });
    DDS_LocatorSeq_finalize(&back);
}

// The record holds at most 16 locators with at most 8 encapsulation ids each. The rows take both
// bounds exactly and then go one beyond each, 17 locators and 9 ids.
TEST(PresentationConversionTest, LocatorBoundsAndBadParameters)
{
    struct Row {
        const char *name;
        DDS_Long locators;
        size_t ids;
        DDS_ReturnCode_t result;
        const char *message;
    };
    const Row rows[] = {
        {"16 locators, 8 ids", 16, 8, DDS_RETCODE_OK, nullptr},
        {"17 locators", 17, 0, DDS_RETCODE_BAD_PARAMETER, "Bad parameter: more than 16 locators"},
        {"9 ids", 1, 9, DDS_RETCODE_BAD_PARAMETER,
         "Bad parameter: more than 8 encapsulation ids"},
    };
    for (const Row &row : rows) {
        DDS_LocatorSeq seq = {};
        ASSERT_TRUE(DDS_LocatorSeq_set_length(&seq, row.locators));
        // The last locator is the one filled in, so the row with 16 shows that the final slot of
        // the record is reached.
        setLocator(DDS_LocatorSeq_get_reference(&seq, row.locators - 1), 1, 1, 1,
                   Ids(row.ids, 1));
        PRESLocatorQosPolicy pres;
        std::memset(&pres, 0, sizeof(pres));
        // A nonzero count from before, so the 0 expected after a refusal must come from the
        // conversion. A caller that goes on regardless then finds an empty list.
        pres.count = 3;
        LogCapture log;
        EXPECT_EQ(DDS_LocatorSeq_to_presentation_qos_policy(&seq, &pres), row.result) << row.name;
        if (row.message != nullptr) {
            EXPECT_TRUE(log.contains(row.message)) << row.name << ": " << log.text();
            EXPECT_EQ(pres.count, 0) << row.name;
        } else {
            EXPECT_EQ(pres.count, row.locators) << row.name;
            EXPECT_EQ(pres.locators[row.locators - 1].encapsulationCount, row.ids) << row.name;
        }
        DDS_LocatorSeq_finalize(&seq);
    }

    /* Counts out of the presentation bounds coming back. */
    PRESLocatorQosPolicy pres = {};
    DDS_LocatorSeq back = {};
    LogCapture log;
    // 17, one above the fixed array. The count must be refused before any element is read, as
    // there is no slot at index 16. Towards the record too many locators are a bad parameter;
    // coming back they are an ERROR.
    pres.count = PRES_LOCATOR_LIST_MAX + 1;
    EXPECT_EQ(DDS_LocatorSeq_from_presentation_qos_policy(&back, &pres), DDS_RETCODE_ERROR);
    EXPECT_TRUE(log.contains("!locator count above 16")) << log.text();
    // A valid locator count again, so that the check for 9 ids is the one that refuses.
    pres.count = 1;
    pres.locators[0].encapsulationCount = 9;
    EXPECT_EQ(DDS_LocatorSeq_from_presentation_qos_policy(&back, &pres), DDS_RETCODE_ERROR);
    EXPECT_TRUE(log.contains("!encapsulation id count above 8")) << log.text();
    // Both refused reads leave the sequence empty.
    EXPECT_EQ(DDS_LocatorSeq_get_length(&back), 0);

    // Clears the two messages above, so the indices below count the null checks alone.
    log.clear();
    EXPECT_EQ(DDS_LocatorSeq_to_presentation_qos_policy(nullptr, &pres),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_LocatorSeq_to_presentation_qos_policy(&back, nullptr),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_LocatorSeq_from_presentation_qos_policy(nullptr, &pres),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_LocatorSeq_from_presentation_qos_policy(&back, nullptr),
              DDS_RETCODE_BAD_PARAMETER);
    const std::vector<std::string> lines = log.lines();
    // One line for each of the four calls, in call order. Index 0 names the missing sequence, 1
    // the missing destination and 3 the missing source.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("DDS_LocatorSeq_to_presentation_qos_policy"), std::string::npos);
    EXPECT_NE(lines[0].find("ERROR: Bad parameter: self\n"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("ERROR: Bad parameter: dst\n"), std::string::npos) << lines[1];
    EXPECT_NE(lines[3].find("ERROR: Bad parameter: src\n"), std::string::npos) << lines[3];
}

/* ------------------------------------------------------------------------
 * Locator filters */

TEST(PresentationConversionTest, FiltersConvertSharingTheirTexts)
{
    // With no filters the record is empty altogether: the name "f" is not carried over either, and
    // no array is allocated.
    Filters empty({}, "f");
    PRESLocatorFilterQosProperty pres;
    // Junk in the whole record, so that each zero and null checked below has to be written.
    std::memset(&pres, 0x5a, sizeof(pres));
    ASSERT_EQ(DDS_LocatorFilterSeq_to_presentation_sequence(&empty.policy, &pres), DDS_RETCODE_OK);
    EXPECT_EQ(pres.maximum, 0u);
    EXPECT_EQ(pres.length, 0u);
    EXPECT_EQ(pres.channels, nullptr);
    EXPECT_EQ(pres.filterName[0], '\0');
    EXPECT_EQ(pres.expressionCapacity, 0u);
    EXPECT_EQ(pres.expressionUsed, 0u);
    EXPECT_EQ(pres.expressionSpace, nullptr);

    /* One "abc" and one without expression, in a sequence of maximum 3. */
    Filters two({"abc", nullptr}, "DDSSQL");
    // Room for 3 with a length of 2 leaves a spare entry. The record's array is sized by the
    // maximum and not by the length.
    ASSERT_TRUE(DDS_LocatorFilterSeq_set_maximum(&two.policy.locator_filters, 3));
    ASSERT_EQ(DDS_LocatorFilterSeq_to_presentation_sequence(&two.policy, &pres), DDS_RETCODE_OK);
    EXPECT_EQ(pres.maximum, 3u);
    EXPECT_EQ(pres.length, 2u);
    EXPECT_STREQ(pres.filterName, "DDSSQL");
    ASSERT_NE(pres.channels, nullptr);
    const PRESLocatorFilterChannel &first = pres.channels[0];
    // The text is not copied: the record points at the policy's own string and must not outlive it
    // or free it.
    EXPECT_EQ(first.filterExpression.octets,
              reinterpret_cast<uint8_t *>(two.policy.locator_filters.contiguous_buffer[0]
                                              .filter_expression));
    // The length counts the NUL, so "abc" gives 4. The way back needs that NUL and refuses a text
    // without it.
    EXPECT_EQ(first.filterExpression.length, 4u);
    EXPECT_EQ(first.filterExpression.maximum, 4u);
    EXPECT_EQ(first.locators.count, 1);
    EXPECT_EQ(first.locators.locators[0].port, 7400u);
    const PRESLocatorFilterChannel &second = pres.channels[1];
    EXPECT_EQ(second.filterExpression.octets, nullptr) << "no expression: no octets";
    EXPECT_EQ(second.filterExpression.length, 0u);
    EXPECT_EQ(pres.channels[2].locators.count, 0) << "the spare entry is zero-filled";

    /* Back into a fresh owning sequence: heap copies, none stays none. */
    DDS_LocatorFilterSeq back = {};
    ASSERT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&back, &pres), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_LocatorFilterSeq_get_length(&back), 2);
    // Taken from the record's maximum of 3, though only two filters are read.
    EXPECT_EQ(DDS_LocatorFilterSeq_get_maximum(&back), 3);
    EXPECT_STREQ(back.contiguous_buffer[0].filter_expression, "abc");
    // A different address from the policy's text, so each sequence can free its own.
    EXPECT_NE(back.contiguous_buffer[0].filter_expression,
              two.policy.locator_filters.contiguous_buffer[0].filter_expression);
    EXPECT_EQ(back.contiguous_buffer[1].filter_expression, nullptr);
    EXPECT_TRUE(DDS_LocatorFilterSeq_equals(&back, &two.policy.locator_filters));

    /* Replacing expressions already there; one that had an expression and
     * gets none loses it. */
    DDS_LocatorFilterSeq_get_reference(&back, 0)->filter_expression =
        DDS_String_replace(&back.contiguous_buffer[0].filter_expression, "old and long text");
    // The second filter had no expression; with one put in, the read has to take it away again
    // instead of skipping the empty entry.
    back.contiguous_buffer[1].filter_expression = DDS_String_dup("x");
    ASSERT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&back, &pres), DDS_RETCODE_OK);
    EXPECT_STREQ(back.contiguous_buffer[0].filter_expression, "abc");
    EXPECT_EQ(back.contiguous_buffer[1].filter_expression, nullptr);

    /* Its own record back onto itself does nothing. */
    PRESLocatorFilterQosProperty self = {};
    // The address alone matters here. The read recognizes its own buffer and returns before it
    // looks at an entry, which would have a different layout.
    self.channels = reinterpret_cast<PRESLocatorFilterChannel *>(back.contiguous_buffer);
    self.maximum = 3;
    self.length = 2;
    EXPECT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&back, &self), DDS_RETCODE_OK);
    EXPECT_STREQ(back.contiguous_buffer[0].filter_expression, "abc");

    /* Length 0 empties it. */
    PRESLocatorFilterQosProperty zero = {};
    EXPECT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&back, &zero), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_LocatorFilterSeq_get_length(&back), 0);

    // Frees the array of entries and nothing else, since the texts in it still belong to the
    // policy. Conversion to the record leaves this to the caller.
    JIXOsapiHeap_freeArray(pres.channels);
    DDS_LocatorFilterSeq_finalize(&back);
}

TEST(PresentationConversionTest, FiltersConvertedBackIntoTheirOwnPolicyKeepTheirTexts)
{
    /* The converted form shares the policy's texts, so reading it back into
     * the same policy copies each text onto itself. */
    Filters own({"a > 1", nullptr}, "DDSSQL");
    // Starts zeroed and is filled by the conversion; its first entry then points at the same "a >
    // 1" that the read back is about to replace. Freeing the old text before copying would read
    // released memory.
    PRESLocatorFilterQosProperty pres = {};
    ASSERT_EQ(DDS_LocatorFilterSeq_to_presentation_sequence(&own.policy, &pres), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&own.policy.locator_filters, &pres),
              DDS_RETCODE_OK);
    // Released before the checks, which shows that the policy's texts do not depend on the array.
    JIXOsapiHeap_freeArray(pres.channels);
    ASSERT_EQ(DDS_LocatorFilterSeq_get_length(&own.policy.locator_filters), 2);
    EXPECT_STREQ(own.policy.locator_filters.contiguous_buffer[0].filter_expression, "a > 1");
    EXPECT_EQ(own.policy.locator_filters.contiguous_buffer[1].filter_expression, nullptr);
}

TEST(PresentationConversionTest, FilterConversionFailures)
{
    /* A locator list beyond the presentation bound: ERROR, the array stays
     * for the caller. */
    Filters big({"a"}, "f");
    // Reaches into the filter built above and lengthens its list to 17, one more than the record
    // can hold.
    DDS_LocatorSeq *locators = &big.policy.locator_filters.contiguous_buffer[0].locators;
    ASSERT_TRUE(DDS_LocatorSeq_set_length(locators, 17));
    PRESLocatorFilterQosProperty pres = {};
    {
        LogCapture log;
        EXPECT_EQ(DDS_LocatorFilterSeq_to_presentation_sequence(&big.policy, &pres),
                  DDS_RETCODE_ERROR);
        EXPECT_TRUE(log.contains("!DDS_LocatorSeq_to_presentation_qos_policy failure"))
            << log.text();
    }
    // The array is allocated before the locators are converted, so this failure hands it to the
    // caller, who has to free it even after an ERROR.
    EXPECT_NE(pres.channels, nullptr);
    JIXOsapiHeap_freeArray(pres.channels);

    /* A filter name the record's name area cannot hold. */
    Filters named({"a"}, std::string(PRES_LOCATOR_FILTER_NAME_MAX + 1, 'n').c_str());
    // Zeroed again, since the pointer from the first case was freed and the check below expects
    // null.
    pres = {};
    {
        LogCapture log;
        EXPECT_EQ(DDS_LocatorFilterSeq_to_presentation_sequence(&named.policy, &pres),
                  DDS_RETCODE_ERROR);
        EXPECT_TRUE(log.contains("!filter name too long")) << log.text();
    }
    // The name is refused with no array handed out, so here there is nothing to free.
    EXPECT_EQ(pres.channels, nullptr);

    /* Coming back: an expression without NUL, and a discontiguous loan. */
    PRESLocatorFilterChannel channel = {};
    // Two characters with a length of 2 and no NUL, which the sequence's C string cannot be made
    // from without reading past the end.
    uint8_t text[] = {'a', 'b'};
    channel.filterExpression = {2, 2, text};
    PRESLocatorFilterQosProperty source = {};
    source.maximum = 1;
    source.length = 1;
    source.channels = &channel;
    DDS_LocatorFilterSeq back = {};
    {
        LogCapture log;
        EXPECT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&back, &source),
                  DDS_RETCODE_ERROR);
        EXPECT_TRUE(log.contains("!filter expression without terminating NUL")) << log.text();
    }
    // The text is taken out so that the kind of loan is the one thing left to refuse.
    channel.filterExpression = {};
    DDS_LocatorFilter_t element = {};
    DDS_LocatorFilter_t *pointers[] = {&element};
    // The ASSERT also holds the refused read above to leaving a sequence that can still take a
    // loan.
    ASSERT_TRUE(DDS_LocatorFilterSeq_loan_discontiguous(&back, pointers, 0, 1));
    {
        LogCapture log;
        EXPECT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&back, &source),
                  DDS_RETCODE_ERROR);
        EXPECT_TRUE(log.contains("!discontiguous loan")) << log.text();
    }
    DDS_LocatorFilterSeq_unloan(&back);
}

TEST(PresentationConversionTest, LoanedFiltersReceiveTheirTextsPackedBehindTheElements)
{
    PRESLocatorFilterChannel channels[2] = {};
    // Arrays and not literals, because the record's octets are not const. The lengths below count
    // the NUL: 3 for "ab" and 2 for "c".
    char ab[] = "ab";
    char c[] = "c";
    channels[0].filterExpression = {3, 3, reinterpret_cast<uint8_t *>(ab)};
    channels[1].filterExpression = {2, 2, reinterpret_cast<uint8_t *>(c)};
    channels[1].locators.count = 1;
    channels[1].locators.locators[0].kind = 1;
    channels[1].locators.locators[0].port = 9;
    PRESLocatorFilterQosProperty source = {};
    source.maximum = 2;
    source.length = 2;
    source.channels = channels;

    /* The lender's room: two elements, then the texts. */
    struct Room {
        // The texts must follow the elements at once. The sequence knows only the loaned elements
        // and takes the memory behind the last one, at index 2, for the expressions. A lender has
        // to provide that room.
        DDS_LocatorFilter_t elements[2];
        char texts[16];
    } room;
    std::memset(&room, 0, sizeof(room));
    DDS_LocatorFilterSeq seq = {};
    ASSERT_TRUE(DDS_LocatorFilterSeq_loan_contiguous(&seq, room.elements, 0, 2));
    ASSERT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&seq, &source), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_LocatorFilterSeq_get_length(&seq), 2);
    // The length is given because the text has a NUL in the middle: "ab" with its NUL takes octets
    // 0 to 2 and "c" starts at 3, which is where the second element points.
    EXPECT_EQ(std::memcmp(room.texts, "ab\0c\0", 5), 0);
    EXPECT_EQ(room.elements[0].filter_expression, room.texts);
    EXPECT_EQ(room.elements[1].filter_expression, room.texts + 3);
    ASSERT_EQ(DDS_LocatorSeq_get_length(&room.elements[1].locators), 1);
    EXPECT_EQ(room.elements[1].locators.contiguous_buffer[0].port, 9u);

    /* More entries than the loan's maximum. */
    source.length = 3;
    // Three entries against a loan of two. The entries are empty, so it is the number and not a
    // text that is refused.
    PRESLocatorFilterChannel three[3] = {};
    source.channels = three;
    source.maximum = 3;
    {
        LogCapture log;
        EXPECT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&seq, &source),
                  DDS_RETCODE_ERROR);
        EXPECT_TRUE(log.contains("!not enough space in sequence")) << log.text();
    }
    DDS_LocatorFilterSeq_unloan(&seq);
    // The locators were allocated on the heap by the read and outlive the loan. The expressions
    // lie in the room itself and must not be freed.
    DDS_LocatorSeq_finalize(&room.elements[0].locators);
    DDS_LocatorSeq_finalize(&room.elements[1].locators);
}

TEST(PresentationConversionTest, FiltersReadBackOverEarlierOnesKeepNoOldLocators)
{
    /* Read twice into the same sequence, owning or on loan: the second
     * entry has no locators, so its filter ends with none. */
    PRESLocatorFilterChannel channel = {};
    channel.locators.count = 1;
    channel.locators.locators[0].kind = 1;
    channel.locators.locators[0].port = 9;
    const PRESLocatorFilterQosProperty source = oneEntry(&channel);
    inOwningAndLoanedFilters([&](DDS_LocatorFilterSeq *seq, bool loaned) {
        // Set here and not once before, because the callable runs twice and the first run ends
        // with a count of 0.
        channel.locators.count = 1;
        ASSERT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(seq, &source), DDS_RETCODE_OK);
        // The filter stays in the same place over the second read, as one entry replaces one
        // entry, so the reference can be checked again afterwards.
        DDS_LocatorFilter_t *filter = DDS_LocatorFilterSeq_get_reference(seq, 0);
        ASSERT_EQ(DDS_LocatorSeq_get_length(&filter->locators), 1) << "loaned " << loaned;
        channel.locators.count = 0;
        ASSERT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(seq, &source), DDS_RETCODE_OK);
        EXPECT_EQ(DDS_LocatorSeq_get_length(&filter->locators), 0) << "loaned " << loaned;
    });
}

TEST(PresentationConversionTest, SetUpFormIsOneBlockThePresentationCopyFills)
{
    PRESLocatorFilterQosProperty pres = {};
    // Prepares a record for 2 filters with expressions of up to 10 characters. Nothing is
    // converted yet, so the length stays 0.
    ASSERT_EQ(DDS_LocatorFilterSeq_setup_presentation_qosI(nullptr, &pres, 2, 10),
              DDS_RETCODE_OK);
    EXPECT_EQ(pres.maximum, 2u);
    EXPECT_EQ(pres.length, 0u);
    ASSERT_NE(pres.channels, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pres.channels) % 8, 0u);
    // The text space starts right behind the two entries in the same block, so one release covers
    // both.
    EXPECT_EQ(pres.expressionSpace, reinterpret_cast<char *>(pres.channels + 2));
    // Each expression needs its 10 characters and a NUL, and one more octet is added for the
    // whole: 2 * 11 + 1 = 23.
    EXPECT_EQ(pres.expressionCapacity, 2u * 11u + 1u);
    EXPECT_EQ(pres.expressionUsed, 0u);
    EXPECT_EQ(pres.channels[0].filterExpression.maximum, 10u);
    EXPECT_EQ(pres.channels[1].filterExpression.maximum, 10u);
    EXPECT_EQ(pres.channels[1].filterExpression.octets, nullptr);

    /* Two expressions of the full length m fit the presentation copy. */
    Filters full({"0123456789", "abcdefghij"}, "DDSSQL");
    PRESLocatorFilterQosProperty converted = {};
    ASSERT_EQ(DDS_LocatorFilterSeq_to_presentation_sequence(&full.policy, &converted),
              DDS_RETCODE_OK);
    // Unlike the DDS calls this one returns 1 for success. It packs the texts into the space
    // prepared above, so the converted array can be freed straight after.
    ASSERT_EQ(PRESLocatorFilterQosProperty_copy(&pres, &converted), 1);
    EXPECT_EQ(pres.length, 2u);
    // Two texts of 10 characters with their NULs take 22 of the 23 octets.
    EXPECT_EQ(pres.expressionUsed, 22u);
    JIXOsapiHeap_freeArray(converted.channels);

    DDS_LocatorFilterSeq back = {};
    // Reads from the filled block, whose texts no longer belong to the policy, and still has to
    // give a sequence equal to the policy's.
    ASSERT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&back, &pres), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_LocatorFilterSeq_equals(&back, &full.policy.locator_filters));
    DDS_LocatorFilterSeq_finalize(&back);

    EXPECT_EQ(DDS_LocatorFilterSeq_finalize_presentation_qosI(&pres), DDS_RETCODE_OK);
    EXPECT_EQ(pres.channels, nullptr);
    EXPECT_EQ(pres.expressionSpace, nullptr);
    EXPECT_EQ(pres.maximum, 0u);
    EXPECT_EQ(pres.expressionCapacity, 0u);
    // The first release set the pointers to null and the sizes to 0, so a second one finds nothing
    // to free and still returns OK.
    EXPECT_EQ(DDS_LocatorFilterSeq_finalize_presentation_qosI(&pres), DDS_RETCODE_OK);

    /* n 0: no block; sizes that wrap 32 bits or pass INT32_MAX fail. */
    ASSERT_EQ(DDS_LocatorFilterSeq_setup_presentation_qosI(nullptr, &pres, 0, 10),
              DDS_RETCODE_OK);
    EXPECT_EQ(pres.channels, nullptr);
    EXPECT_EQ(pres.maximum, 0u);
    struct Row {
        DDS_Long n, m;
    };
    // 65536 * (65535 + 1) is 2^32, which would come out as 0 in 32 bits and ask for far too small
    // a block. 3000000 entries pass INT32_MAX even without texts once an entry takes 716 octets.
    // Negative numbers are refused with the same message.
    const Row refused[] = {{65536, 65535}, {INT32_MAX, INT32_MAX}, {3000000, 0}, {-1, 1}, {1, -1}};
    for (const Row &row : refused) {
        LogCapture log;
        EXPECT_EQ(DDS_LocatorFilterSeq_setup_presentation_qosI(nullptr, &pres, row.n, row.m),
                  DDS_RETCODE_ERROR)
            << row.n << " x " << row.m;
        EXPECT_TRUE(log.contains("!allocation failure")) << log.text();
        EXPECT_EQ(pres.channels, nullptr);
    }
}

TEST(PresentationConversionTest, AllocationFailuresAreReported)
{
    Filters one({"abc"}, "f");
    sweepAllocationFailures(
        "converted form",
        [&]() -> PRESLocatorFilterChannel * {
            PRESLocatorFilterQosProperty pres = {};
            // Nothing is freed on this path, so a conversion whose allocation fails must leave no
            // array behind, unlike the failure over too many locators.
            if (DDS_LocatorFilterSeq_to_presentation_sequence(&one.policy, &pres) !=
                DDS_RETCODE_OK) {
                return nullptr;
            }
            return pres.channels;
        },
        [](PRESLocatorFilterChannel *channels) { JIXOsapiHeap_freeArray(channels); },
        jixtest::FailureLog::Required);
    sweepAllocationFailures(
        "set-up form",
        [&]() -> PRESLocatorFilterQosProperty * {
            auto *pres = new PRESLocatorFilterQosProperty();
            // On failure just the record is deleted, without finalizing it: a set-up that fails
            // has allocated no block.
            if (DDS_LocatorFilterSeq_setup_presentation_qosI(nullptr, pres, 2, 4) !=
                DDS_RETCODE_OK) {
                delete pres;
                return nullptr;
            }
            return pres;
        },
        [](PRESLocatorFilterQosProperty *pres) {
            DDS_LocatorFilterSeq_finalize_presentation_qosI(pres);
            delete pres;
        },
        jixtest::FailureLog::Required);
    // Converted outside the sweep, so the failures in the last part hit the allocations of the
    // read back alone.
    PRESLocatorFilterQosProperty converted = {};
    ASSERT_EQ(DDS_LocatorFilterSeq_to_presentation_sequence(&one.policy, &converted),
              DDS_RETCODE_OK);
    sweepAllocationFailures(
        "read back",
        [&]() -> DDS_LocatorFilterSeq * {
            auto *back = new DDS_LocatorFilterSeq();
            if (DDS_LocatorFilterSeq_from_presentation_sequence(back, &converted) !=
                DDS_RETCODE_OK) {
                // A read can fail after some of the elements or texts were made, so the partly
                // filled sequence is finalized before it is deleted.
                DDS_LocatorFilterSeq_finalize(back);
                delete back;
                return nullptr;
            }
            return back;
        },
        [](DDS_LocatorFilterSeq *back) {
            DDS_LocatorFilterSeq_finalize(back);
            delete back;
        },
        jixtest::FailureLog::Required);
    JIXOsapiHeap_freeArray(converted.channels);
}

}  // namespace
