/* The data holder records and the buffer form of DDS_DataHolderSeq: golden
 * buffers, size queries equal to what is written, round trips, and buffers
 * from outside (oversized counts, truncations, garbage) that must fail or
 * stay inside the buffer without growing past what it could hold. */
#include "dds_c/infrastructure/DdsDataHolderCdr.h"
#include "dds_c/infrastructure/DdsSequenceExtras.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Octets = std::vector<unsigned char>;

/* A sequence of data holders built from descriptions. */
struct Holders {
    // Starts zeroed and is finalized by the destructor, so it owns all that add() puts in it.
    // Copying a Holders would leave two owners of the same elements.
    DDS_DataHolderSeq seq = {};
    // Appends one holder. The braced lists at the call sites become name and value pairs, and
    // either list may be empty.
    void add(const char *classId, std::vector<std::pair<const char *, const char *>> properties,
             std::vector<std::pair<const char *, Octets>> binary)
    {
        const DDS_Long i = DDS_DataHolderSeq_get_length(&seq);
        // Length and maximum both become i + 1, so the element at i exists before a reference to
        // it is taken on the next line.
        DDS_DataHolderSeq_ensure_length(&seq, i + 1, i + 1);
        DDS_DataHolder *h = DDS_DataHolderSeq_get_reference(&seq, i);
        DDSString_assign(&h->class_id, classId);
        DDS_PropertySeq_set_length(&h->properties, static_cast<DDS_Long>(properties.size()));
        for (size_t p = 0; p < properties.size(); ++p) {
            DDS_Property_t *e = DDS_PropertySeq_get_reference(&h->properties, static_cast<DDS_Long>(p));
            DDSString_assign(&e->name, properties[p].first);
            DDSString_assign(&e->value, properties[p].second);
        }
        DDS_BinaryPropertySeq_set_length(&h->binary_properties, static_cast<DDS_Long>(binary.size()));
        for (size_t b = 0; b < binary.size(); ++b) {
            DDS_BinaryProperty_t *e =
                DDS_BinaryPropertySeq_get_reference(&h->binary_properties, static_cast<DDS_Long>(b));
            DDSString_assign(&e->name, binary[b].first);
            // An empty value arrives here with length 0 and a data() that may be null.
            DDS_OctetSeq_from_array(&e->value, binary[b].second.data(),
                                    static_cast<DDS_Long>(binary[b].second.size()));
        }
    }
    ~Holders() { DDS_DataHolderSeq_finalize(&seq); }
};

// Null equals only null here, because strcmp must not be given a null pointer.
bool sameText(const char *a, const char *b)
{
    return (a == nullptr || b == nullptr) ? a == b : std::strcmp(a, b) == 0;
}

/* Element by element: class ids, properties, binary properties. */
void expectEqualHolders(DDS_DataHolderSeq *a, DDS_DataHolderSeq *b)
{
    ASSERT_EQ(DDS_DataHolderSeq_get_length(a), DDS_DataHolderSeq_get_length(b));
    for (DDS_Long i = 0; i < DDS_DataHolderSeq_get_length(a); ++i) {
        DDS_DataHolder *x = DDS_DataHolderSeq_get_reference(a, i);
        DDS_DataHolder *y = DDS_DataHolderSeq_get_reference(b, i);
        // A null class id and an empty one count as equal, so a round trip may turn one into the
        // other.
        EXPECT_TRUE(sameText(x->class_id, y->class_id) ||
                    ((x->class_id == nullptr || !*x->class_id) && (y->class_id == nullptr || !*y->class_id)));
        ASSERT_EQ(DDS_PropertySeq_get_length(&x->properties), DDS_PropertySeq_get_length(&y->properties));
        for (DDS_Long p = 0; p < DDS_PropertySeq_get_length(&x->properties); ++p) {
            // EXPECT_STREQ tells null from an empty string, so names and values are held to a
            // stricter rule than the class id: a value written as "" must not come back null.
            EXPECT_STREQ(DDS_PropertySeq_get_reference(&x->properties, p)->name,
                         DDS_PropertySeq_get_reference(&y->properties, p)->name);
            EXPECT_STREQ(DDS_PropertySeq_get_reference(&x->properties, p)->value,
                         DDS_PropertySeq_get_reference(&y->properties, p)->value);
        }
        ASSERT_EQ(DDS_BinaryPropertySeq_get_length(&x->binary_properties),
                  DDS_BinaryPropertySeq_get_length(&y->binary_properties));
        for (DDS_Long p = 0; p < DDS_BinaryPropertySeq_get_length(&x->binary_properties); ++p) {
            DDS_BinaryProperty_t *u = DDS_BinaryPropertySeq_get_reference(&x->binary_properties, p);
            DDS_BinaryProperty_t *v = DDS_BinaryPropertySeq_get_reference(&y->binary_properties, p);
            EXPECT_STREQ(u->name, v->name);
            EXPECT_TRUE(DDS_OctetSeq_equals(&u->value, &v->value));
        }
    }
}

// Serializes in two passes, first with a null buffer to learn the size, then into real memory. It
// uses EXPECT rather than ASSERT because a function that returns a value cannot contain ASSERT.
Octets write(const DDS_DataHolderSeq *seq)
{
    DDS_UnsignedLong size = 0;
    EXPECT_TRUE(DDS_DataHolderSeq_serialize_to_cdr_buffer(nullptr, &size, seq));
    // The 16 spare octets give the length check below its force: with an exact fit, a call that
    // left length untouched would pass as well.
    Octets buffer(size + 16, 0);
    // On entry length is the room in the buffer, on return the octets written.
    DDS_UnsignedLong length = static_cast<DDS_UnsignedLong>(buffer.size());
    EXPECT_TRUE(DDS_DataHolderSeq_serialize_to_cdr_buffer(reinterpret_cast<char *>(buffer.data()),
                                                          &length, seq));
    EXPECT_EQ(length, size) << "the size query announces what is written";
    buffer.resize(length);
    return buffer;
}

TEST(DataHolderBufferTest, GoldenBuffers)
{
    Holders empty;
    DDS_UnsignedLong size = 0;
    ASSERT_TRUE(DDS_DataHolderSeq_serialize_to_cdr_buffer(nullptr, &size, &empty.seq));
    // An empty sequence is still written as its 4-octet element count.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(write(&empty.seq), (Octets{0, 0, 0, 0}));
    // One octet too few for the count, so nothing is stored and length drops from 3 to 0.
    char three[3] = {9, 9, 9};
    DDS_UnsignedLong length = 3;
    EXPECT_FALSE(DDS_DataHolderSeq_serialize_to_cdr_buffer(three, &length, &empty.seq));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(DDS_DataHolderSeq_serialize_to_cdr_buffer(three, nullptr, &empty.seq));

    Holders one;
    one.add("a", {}, {});
    // Element count 1, then string length 2, which includes the terminating zero, then 'a', the
    // zero and two octets of padding up to a multiple of 4, then two list counts of 0: 20 octets
    // in all.
    EXPECT_EQ(write(&one.seq), (Octets{1, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    Holders full;
    full.add("c", {{"n", "v"}}, {{"b", {0xAB, 0xCD, 0xEF}}});
    // The parts take 12, 20 and 19 octets, 51 in all. The three octets of the binary value end the
    // buffer without padding.
    EXPECT_EQ(write(&full.seq),
              (Octets{1, 0, 0, 0, 2, 0, 0, 0, 'c', 0, 0, 0,             /* class id */
                      1, 0, 0, 0, 2, 0, 0, 0, 'n', 0, 0, 0, 2, 0, 0, 0, 'v', 0, 0, 0, /* property */
                      1, 0, 0, 0, 2, 0, 0, 0, 'b', 0, 0, 0, 3, 0, 0, 0, 0xAB, 0xCD, 0xEF}));

    /* a partial write still stores the octets it wrote */
    char small[10];
    length = sizeof(small);
    EXPECT_FALSE(DDS_DataHolderSeq_serialize_to_cdr_buffer(small, &length, &full.seq));
    // 10 octets cannot hold the 51 needed, so the call fails, yet length must report a part
    // written. The exact number is left open.
    EXPECT_GT(length, 0u);
    EXPECT_LE(length, 10u);
}

TEST(DataHolderBufferTest, BuffersReadBackElementByElement)
{
    Holders source;
    // The data mixes an empty value, an empty octet list, an empty class id and holders that lack
    // one of the lists. The values of 5 octets and 1 octet also leave the position off a multiple
    // of 4, so the reader has to skip 3 octets of padding before the next length.
    source.add("token", {{"n1", "v1"}, {"n2", ""}}, {{"b", {1, 2, 3, 4, 5}}, {"e", {}}});
    source.add("", {}, {{"x", {9}}});
    source.add("last", {{"k", "value"}}, {});
    Octets buffer = write(&source.seq);

    DDS_DataHolderSeq back = {};
    ASSERT_TRUE(DDS_DataHolderSeq_deserialize_from_cdr_buffer(
        &back, reinterpret_cast<const char *>(buffer.data()), static_cast<DDS_UnsignedLong>(buffer.size())));
    EXPECT_EQ(DDS_DataHolderSeq_get_maximum(&back), 3) << "grown once to the count";
    expectEqualHolders(&source.seq, &back);

    /* into a sequence with room: read in place, the maximum stays */
    DDS_DataHolderSeq roomy = {};
    DDS_DataHolderSeq_set_maximum(&roomy, 5);
    ASSERT_TRUE(DDS_DataHolderSeq_deserialize_from_cdr_buffer(
        &roomy, reinterpret_cast<const char *>(buffer.data()), static_cast<DDS_UnsignedLong>(buffer.size())));
    EXPECT_EQ(DDS_DataHolderSeq_get_maximum(&roomy), 5);
    expectEqualHolders(&source.seq, &roomy);

    // roomy still holds three elements here, so a count of zero has to bring the length down to 0
    // and not merely add nothing.
    const char zeroCount[4] = {0, 0, 0, 0};
    ASSERT_TRUE(DDS_DataHolderSeq_deserialize_from_cdr_buffer(&roomy, zeroCount, 4));
    EXPECT_EQ(DDS_DataHolderSeq_get_length(&roomy), 0);
    EXPECT_FALSE(DDS_DataHolderSeq_deserialize_from_cdr_buffer(&roomy, zeroCount, 3));
    DDS_DataHolderSeq_finalize(&back);
    DDS_DataHolderSeq_finalize(&roomy);
}

TEST(DataHolderBufferTest, OutsideBuffersFailInsideTheirOctets)
{
    struct Row {
        const char *name;
        Octets buffer;
    };
    // Each count or length claims more than follows it. In the second row 8 octets remain for
    // three holders, less than three class id lengths of 4 octets; in the fourth, 16 octets are
    // announced and one is there.
    const Row rows[] = {
        {"count 2^31 - 1 in 4 octets", {0xFF, 0xFF, 0xFF, 0x7F}},
        {"count 3 in 12 octets", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"property count above the octets left",
         {1, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}},
        {"octet count above the octets left",
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'b', 0, 0, 0, 0x10, 0, 0, 0, 1}},
        {"string length past the end", {1, 0, 0, 0, 0xF0, 0, 0, 0, 'a', 0, 0, 0}},
    };
    LogCapture quiet;
    for (const Row &row : rows) {
        DDS_DataHolderSeq s = {};
        Octets copy = row.buffer; /* exactly its octets: ASan sees a read past them */
        EXPECT_FALSE(DDS_DataHolderSeq_deserialize_from_cdr_buffer(
            &s, reinterpret_cast<const char *>(copy.data()), static_cast<DDS_UnsignedLong>(copy.size())))
            << row.name;
        // An element takes at least 4 octets, so size / 4 bounds any honest count. For the first
        // row that allows a maximum of 1 against a claimed 2^31 - 1.
        EXPECT_LE(DDS_DataHolderSeq_get_maximum(&s), static_cast<DDS_Long>(copy.size() / 4)) << row.name;
        DDS_DataHolderSeq_finalize(&s);
    }

    /* every truncation of a real buffer, and seeded garbage */
    Holders source;
    source.add("token", {{"n1", "v1"}}, {{"b", {1, 2, 3}}});
    source.add("two", {}, {});
    const Octets buffer = write(&source.seq);
    // The result is not checked, since some prefixes can be read: a cut at 64 of the 72 octets
    // ends right after the class id "two", and the next test accepts a holder that ends there.
    // Only the growth is bounded, by the count of 2.
    for (size_t cut = 0; cut < buffer.size(); ++cut) {
        Octets prefix(buffer.begin(), buffer.begin() + static_cast<long>(cut));
        DDS_DataHolderSeq s = {};
        DDS_DataHolderSeq_deserialize_from_cdr_buffer(&s, reinterpret_cast<const char *>(prefix.data()),
                                                      static_cast<DDS_UnsignedLong>(prefix.size()));
        EXPECT_LE(DDS_DataHolderSeq_get_maximum(&s), 2) << cut;
        DDS_DataHolderSeq_finalize(&s);
    }
    // The fixed seed gives the same buffers on each run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        Octets garbage(static_cast<size_t>(random() % 64));
        // About three quarters of the octets are 0, 1 or 2. Evenly random octets would mostly form
        // huge counts that fail at once, while small ones let the reader get further into the
        // nested lists.
        for (auto &octet : garbage) octet = static_cast<unsigned char>(random() % 4 == 0 ? random() : random() % 3);
        DDS_DataHolderSeq s = {};
        DDS_DataHolderSeq_deserialize_from_cdr_buffer(&s, reinterpret_cast<const char *>(garbage.data()),
                                                      static_cast<DDS_UnsignedLong>(garbage.size()));
        EXPECT_LE(DDS_DataHolderSeq_get_maximum(&s), static_cast<DDS_Long>(garbage.size() / 4)) << round;
        DDS_DataHolderSeq_finalize(&s);
    }
}

TEST(DataHolderBufferTest, TheLastMembersMayBeMissingInTheFinalOctets)
{
    /* a holder whose lists are cut off by a buffer end within 3 octets */
    const Octets cut = {1, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 0, 0};
    DDS_DataHolderSeq s = {};
    ASSERT_TRUE(DDS_DataHolderSeq_deserialize_from_cdr_buffer(
        &s, reinterpret_cast<const char *>(cut.data()), static_cast<DDS_UnsignedLong>(cut.size())));
    ASSERT_EQ(DDS_DataHolderSeq_get_length(&s), 1);
    DDS_DataHolder *h = DDS_DataHolderSeq_get_reference(&s, 0);
    EXPECT_STREQ(h->class_id, "a");
    EXPECT_EQ(DDS_PropertySeq_get_length(&h->properties), 0);
    EXPECT_EQ(DDS_BinaryPropertySeq_get_length(&h->binary_properties), 0);
    DDS_DataHolderSeq_finalize(&s);

    DDS_DataHolderSeq loaned = {};
    DDS_DataHolder holder = {};
    DDS_DataHolder *pointers[1] = {&holder};
    // Length 0 and maximum 1 leave room for the single holder in cut, so a lack of space cannot
    // explain the refusal. holder and pointers stay owned by the test and must outlive the loan.
    DDS_DataHolderSeq_loan_discontiguous(&loaned, pointers, 0, 1);
    EXPECT_FALSE(DDS_DataHolderSeq_deserialize_from_cdr_buffer(
        &loaned, reinterpret_cast<const char *>(cut.data()), static_cast<DDS_UnsignedLong>(cut.size())))
        << "a discontiguous loan is refused";
    DDS_UnsignedLong length = 0;
    // Writing refuses the loan too, even as a mere size query on a sequence of length 0.
    EXPECT_FALSE(DDS_DataHolderSeq_serialize_to_cdr_buffer(nullptr, &length, &loaned));
    // The loan is handed back rather than finalized, as the sequence does not own this memory.
    DDS_DataHolderSeq_unloan(&loaned);
}

}  // namespace
