/* Equality of the octet, locator, locator filter and endpoint group
 * sequences, and the octet print: tables of pairs with the expected result,
 * each compared both ways round. */
#include "dds_c/infrastructure/DdsSequenceExtras.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* Owned sequences made from short descriptions, finalized at the end. */
struct Locators {
    // The record starts zero-filled, a state from which set_length can work without an explicit
    // initialize.
    DDS_LocatorSeq seq = {};
    /* each locator: port, then its encapsulation ids */
    Locators(std::initializer_list<std::pair<DDS_UnsignedLong, std::vector<DDS_EncapsulationId_t>>>
                 locators)
    {
        // Growing first gives each slot an initialized element, so the loop below sets only the
        // fields it cares about and fills an encapsulation sequence that is already valid.
        DDS_LocatorSeq_set_length(&seq, static_cast<DDS_Long>(locators.size()));
        DDS_Long i = 0;
        for (const auto &l : locators) {
            DDS_Locator_t *locator = DDS_LocatorSeq_get_reference(&seq, i++);
            // Kind and address are the same for each locator built here, so two Locators differ
            // only in their ports and ids, or in a field that a test changes afterwards.
            locator->kind = 1;
            locator->port = l.first;
            locator->address[12] = 127;
            locator->address[15] = 1;
            // An empty id list is passed as length 0 with a data() pointer that may be null; the
            // table's empty rows depend on that pair being accepted.
            DDS_EncapsulationIdSeq_from_array(&locator->encapsulations, l.second.data(),
                                              static_cast<DDS_Long>(l.second.size()));
        }
    }
    ~Locators() { DDS_LocatorSeq_finalize(&seq); }
};

// The caller evaluates both orders before the call. Comparing with 0 lets a non-zero DDS_Boolean
// other than 1 count as true, and EXPECT keeps the remaining rows running after a mismatch.
void expectBothWays(bool expected, DDS_Boolean ab, DDS_Boolean ba, const std::string &what)
{
    EXPECT_EQ(ab != 0, expected) << what;
    EXPECT_EQ(ba != 0, expected) << what << " (swapped)";
}

TEST(SequenceEqualsTest, LocatorEncapsulationsMatchByTheirRule)
{
    using Ids = std::vector<DDS_EncapsulationId_t>;
    struct Row {
        const char *name;
        Ids left, right;
        bool equal;
    };
    // The rule is not transitive: an empty list equals {0} and equals {1}, yet {0} and {1} differ.
    // The empty list therefore stands for either single id, but not for id 2 or for the pair (0,
    // 1). Otherwise order and repetition count, as (0, 1) against (1, 0) and (1) against (1, 1)
    // show.
    const Row rows[] = {
        {"both empty", {}, {}, true},
        {"empty and CDR_LE", {}, {1}, true},
        {"empty and CDR_BE", {}, {0}, true},
        {"CDR_BE and CDR_LE", {0}, {1}, false},
        {"empty and id 2", {}, {2}, false},
        {"empty and two ids", {}, {0, 1}, false},
        {"(0, 1) and (1, 0)", {0, 1}, {1, 0}, false},
        {"(0, 1) and (0, 1)", {0, 1}, {0, 1}, true},
        {"(1) and (1, 1)", {1}, {1, 1}, false},
    };
    // Both sides use port 7400, so the id lists alone decide the result.
    for (const Row &row : rows) {
        Locators a({{7400, row.left}});
        Locators b({{7400, row.right}});
        expectBothWays(row.equal, DDS_LocatorSeq_equals(&a.seq, &b.seq),
                       DDS_LocatorSeq_equals(&b.seq, &a.seq), row.name);
    }
    // This is the baseline for three comparisons that change one field each. Its id list is empty,
    // as are the others, so the encapsulation rule cannot cause the inequality.
    Locators port({{7400, {}}});
    Locators otherPort({{7401, {}}});
    EXPECT_FALSE(DDS_LocatorSeq_equals(&port.seq, &otherPort.seq)) << "port only";
    Locators address({{7400, {}}});
    // The constructor sets address octets 12 and 15 only; changing octet 0 shows that the
    // comparison also covers the front of the address.
    address.seq.contiguous_buffer[0].address[0] = 1;
    EXPECT_FALSE(DDS_LocatorSeq_equals(&port.seq, &address.seq)) << "address only";
    Locators kind({{7400, {}}});
    kind.seq.contiguous_buffer[0].kind = 2;
    EXPECT_FALSE(DDS_LocatorSeq_equals(&port.seq, &kind.seq)) << "kind only";
}

TEST(SequenceEqualsTest, TheRuleIsOneForEveryInstance)
{
    /* NULL and lengths, and what is not compared: maximum, ownership, loans */
    DDS_OctetSeq empty = {};
    DDS_OctetSeq roomy = {};
    DDS_OctetSeq_set_maximum(&roomy, 9);
    // Two NULL sequences are equal, but NULL is not the same as an empty sequence, whichever side
    // it is on.
    EXPECT_TRUE(DDS_OctetSeq_equals(nullptr, nullptr));
    EXPECT_FALSE(DDS_OctetSeq_equals(nullptr, &empty));
    EXPECT_FALSE(DDS_OctetSeq_equals(&empty, nullptr));
    EXPECT_TRUE(DDS_OctetSeq_equals(&empty, &roomy)) << "maximums differ";
    DDS_Octet octets[3] = {1, 2, 3};
    DDS_Octet other[3] = {1, 2, 4};
    DDS_OctetSeq owned = {};
    DDS_OctetSeq_from_array(&owned, octets, 3);
    DDS_OctetSeq loaned = {};
    // This sequence points at the caller's array while owned has its own buffer, so equality has
    // to come from the octets and not from the addresses.
    DDS_OctetSeq_loan_contiguous(&loaned, octets, 3, 3);
    EXPECT_TRUE(DDS_OctetSeq_equals(&owned, &loaned)) << "ownership differs";
    // A loan is refused while the sequence still has slots, so each loan is returned before the
    // next one is made.
    DDS_OctetSeq_unloan(&loaned);
    DDS_OctetSeq_loan_contiguous(&loaned, other, 3, 3);
    EXPECT_FALSE(DDS_OctetSeq_equals(&owned, &loaned)) << "last octet";
    DDS_OctetSeq_unloan(&loaned);
    // Only the first two of three octets are in the length. They match the start of owned, so the
    // length alone makes the difference.
    DDS_OctetSeq_loan_contiguous(&loaned, octets, 2, 3);
    EXPECT_FALSE(DDS_OctetSeq_equals(&owned, &loaned)) << "lengths";
    DDS_OctetSeq_unloan(&loaned);
    DDS_OctetSeq_finalize(&roomy);
    DDS_OctetSeq_finalize(&owned);

    /* endpoint groups: quorum, then role names (NULL only equals NULL) */
    struct Group {
        const char *role;
        DDS_Long quorum;
    };
    struct Row {
        Group left, right;
        bool equal;
    };
    // The last row keeps a missing role name distinct from an empty one; treating NULL as "" would
    // make it equal.
    const Row rows[] = {{{"a", 1}, {"a", 1}, true},   {{"a", 1}, {"a", 2}, false},
                        {{"a", 1}, {"b", 1}, false},  {{nullptr, 1}, {nullptr, 1}, true},
                        {{nullptr, 1}, {"", 1}, false}};
    for (const Row &row : rows) {
        DDS_EndpointGroupSeq a = {}, b = {};
        DDS_EndpointGroupSeq_set_length(&a, 1);
        DDS_EndpointGroupSeq_set_length(&b, 1);
        // Each slot gets its own duplicate because the element's string is released when the
        // sequence is finalized, which must not happen to a literal from the table.
        a.contiguous_buffer[0].role_name = DDS_String_dup(row.left.role);
        a.contiguous_buffer[0].quorum_count = row.left.quorum;
        b.contiguous_buffer[0].role_name = DDS_String_dup(row.right.role);
        b.contiguous_buffer[0].quorum_count = row.right.quorum;
        expectBothWays(row.equal, DDS_EndpointGroupSeq_equals(&a, &b),
                       DDS_EndpointGroupSeq_equals(&b, &a), "endpoint groups");
        // With one element per sequence, comparing the elements directly must give the same answer
        // as comparing the sequences.
        EXPECT_EQ(DDS_EndpointGroup_t_equals(a.contiguous_buffer, b.contiguous_buffer) != 0,
                  row.equal);
        DDS_EndpointGroupSeq_finalize(&a);
        DDS_EndpointGroupSeq_finalize(&b);
    }
    EXPECT_TRUE(DDS_EndpointGroup_t_equals(nullptr, nullptr));

    /* locator filters: locators, then expressions */
    DDS_LocatorFilterSeq f = {}, g = {};
    DDS_LocatorFilterSeq_set_length(&f, 1);
    DDS_LocatorFilterSeq_set_length(&g, 1);
    EXPECT_TRUE(DDS_LocatorFilterSeq_equals(&f, &g)) << "no expressions, no locators";
    f.contiguous_buffer[0].filter_expression = DDS_String_dup("x > 1");
    EXPECT_FALSE(DDS_LocatorFilterSeq_equals(&f, &g)) << "one expression";
    g.contiguous_buffer[0].filter_expression = DDS_String_dup("x > 1");
    EXPECT_TRUE(DDS_LocatorFilterSeq_equals(&f, &g));
    Locators one({{7400, {}}});
    // The copy gives g its own locators, so finalizing g and destroying one release separate
    // storage.
    DDS_LocatorSeq_copy(&g.contiguous_buffer[0].locators, &one.seq);
    EXPECT_FALSE(DDS_LocatorFilterSeq_equals(&f, &g)) << "locators differ";
    Locators defaultLe({{7400, {1}}});
    // Now f holds id list {1} and g holds an empty one for the same port and address. They are
    // equal only if the filter comparison applies the encapsulation rule from the table above.
    DDS_LocatorSeq_copy(&f.contiguous_buffer[0].locators, &defaultLe.seq);
    EXPECT_TRUE(DDS_LocatorFilterSeq_equals(&f, &g)) << "through the locator rule";
    DDS_LocatorFilterSeq_finalize(&f);
    DDS_LocatorFilterSeq_finalize(&g);
}

TEST(SequenceEqualsTest, OctetsPrintAsHexWithColons)
{
    DDS_Octet octets[2] = {0x0A, 0xFF};
    DDS_OctetSeq s = {};
    DDS_OctetSeq_from_array(&s, octets, 2);
    DDS_OctetSeq empty = {};
    LogCapture log;
    DDS_OctetSeq_print(&s);
    DDS_OctetSeq_print(&empty);
    std::string printed;
    // The pieces are joined first, so the check does not depend on how the printer splits its
    // output into log calls.
    for (const std::string &text : log.debugLines()) printed += text;
    // 0x0A gives "0a:" and 0xFF gives "ff:", with a colon after the last octet too, then a
    // newline. The empty sequence adds just its newline.
    EXPECT_EQ(printed, "0a:ff:\n\n");
    DDS_OctetSeq_finalize(&s);
}

}  // namespace
