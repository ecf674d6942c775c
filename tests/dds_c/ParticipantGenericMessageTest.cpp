/* The generic message's wire form: golden bytes in both byte orders (the
 * same message written and read back), the sizes, a buffer that ends where
 * a member starts, and counts and lengths from outside that the octets
 * left cannot hold. */
#include "dds_c/infrastructure/DdsParticipantGenericMessage.h"
#include "dds_c/infrastructure/DdsSequenceExtras.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Octets = std::vector<unsigned char>;

// Drops the characters that are not hex digits, then reads the rest in pairs, so blanks may stand
// anywhere in the golden texts: "0001 0000" gives the octets 00 01 00 00. A last digit without a
// partner is left out.
Octets fromHex(const std::string &hex)
{
    Octets out;
    std::string digits;
    for (char c : hex) {
        // The cast is needed because isxdigit takes an int that must be EOF or fit an unsigned
        // char, and a plain char may be negative.
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Sixteen octets counting up from the first one: guidFrom(0x21) is 21, 22 and so on up to 30. An
// octet that is missing or out of order therefore shows in a comparison.
DDS_GUID_t guidFrom(unsigned char first)
{
    DDS_GUID_t guid;
    for (int i = 0; i < 16; ++i) guid.value[i] = static_cast<DDS_Octet>(first + i);
    return guid;
}

/* A message owning its members for the length of a test. */
struct Message {
    DDS_ParticipantGenericMessage m = {};
    // EXPECT and not ASSERT, because an ASSERT contains a return statement that a constructor
    // cannot hold.
    Message() { EXPECT_TRUE(DDS_ParticipantGenericMessage_initialize(&m)); }
    ~Message() { DDS_ParticipantGenericMessage_finalize(&m); }

    /* The message of the golden bytes: every member set, one data holder
     * with one property and one binary property. */
    void fillGolden()
    {
        // The first octets of the five GUIDs lie 0x20 apart and a GUID spans 0x10, so no two of
        // them share an octet value and two swapped members cannot pass for each other.
        m.message_identity.source_guid = guidFrom(0x01);
        // The halves differ, 1 in the high one and 2 in the low one, so the golden bytes also pin
        // the order of the two 32-bit halves.
        m.message_identity.sequence_number = 0x0000000100000002LL;
        m.related_message_identity.source_guid = guidFrom(0x21);
        m.related_message_identity.sequence_number = 7;
        m.destination_participant_key = guidFrom(0x41);
        m.destination_endpoint_key = guidFrom(0x61);
        m.source_endpoint_key = guidFrom(0x81);
        DDSString_assign(&m.message_class_id, "dds.sec.auth");
        // The length is raised first, since element 0 can be referenced only once it exists. A
        // failed ASSERT here leaves fillGolden but not the test that called it.
        ASSERT_TRUE(DDS_DataHolderSeq_ensure_length(&m.message_data, 1, 1));
        DDS_DataHolder *h = DDS_DataHolderSeq_get_reference(&m.message_data, 0);
        DDSString_assign(&h->class_id, "x.y");
        ASSERT_TRUE(DDS_PropertySeq_ensure_length(&h->properties, 1, 1));
        DDS_Property_t *p = DDS_PropertySeq_get_reference(&h->properties, 0);
        DDSString_assign(&p->name, "a");
        DDSString_assign(&p->value, "b");
        ASSERT_TRUE(DDS_BinaryPropertySeq_ensure_length(&h->binary_properties, 1, 1));
        DDS_BinaryProperty_t *b = DDS_BinaryPropertySeq_get_reference(&h->binary_properties, 0);
        DDSString_assign(&b->name, "c");
        // Three octets end the body at 167, which is no multiple of 4. A writer that padded the
        // end of the message would miss the expected size.
        const DDS_Octet value[3] = {0xAA, 0xBB, 0xCC};
        ASSERT_TRUE(DDS_OctetSeq_from_array(&b->value, value, 3));
    }
};

/* The golden message, field by field. */
const std::string kGoldenBig =
    "0000 0000"                                   /* CDR_BE, options 0 */
    "0102030405060708090a0b0c0d0e0f10"            /* message identity GUID */
    "00000001 00000002"                           /* its sequence number */
    "2122232425262728292a2b2c2d2e2f30"            /* related GUID */
    "00000000 00000007"                           /* related number */
    "4142434445464748494a4b4c4d4e4f50"            /* destination participant */
    "6162636465666768696a6b6c6d6e6f70"            /* destination endpoint */
    "8182838485868788898a8b8c8d8e8f90"            /* source endpoint */
    "0000000d 6464732e7365632e6175746800 000000"  /* "dds.sec.auth", pad */
    "00000001"                                    /* one data holder */
    "00000004 782e7900"                           /* class id "x.y" */
    "00000001 00000002 6100 0000 00000002 6200 0000" /* property a = b */
    "00000001 00000002 6300 0000 00000003 aabbcc"; /* binary c = aa bb cc */

// The same fields as the big-endian text, with only the numbers reversed; GUIDs, characters and
// binary octets keep their order. A sequence number is reversed as one 64-bit value, so
// 0x0000000100000002 becomes 02000000 01000000 with the low half in front.
const std::string kGoldenLittle =
    "0001 0000"
    "0102030405060708090a0b0c0d0e0f10"
    "02000000 01000000"
    "2122232425262728292a2b2c2d2e2f30"
    "07000000 00000000"
    "4142434445464748494a4b4c4d4e4f50"
    "6162636465666768696a6b6c6d6e6f70"
    "8182838485868788898a8b8c8d8e8f90"
    "0d000000 6464732e7365632e6175746800 000000"
    "01000000"
    "04000000 782e7900"
    "01000000 02000000 6100 0000 02000000 6200 0000"
    "01000000 02000000 6300 0000 03000000 aabbcc";

// Writes header and body into a zeroed buffer and cuts it to the stream's final position, so the
// result's size is the number of octets written. A refused write gives an empty vector. The
// default room of 512 is well above the 171 octets of the golden message.
Octets serialize(const DDS_ParticipantGenericMessage &m, uint16_t id, size_t room = 512)
{
    Octets buffer(room, 0);
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, reinterpret_cast<char *>(buffer.data()),
                              static_cast<int>(buffer.size()));
    if (!DDS_ParticipantGenericMessagePlugin_serialize(nullptr, &m, &stream, 1, id, 1, nullptr)) {
        return {};
    }
    buffer.resize(static_cast<size_t>(JIXCdrStream_getCurrentPositionOffset(&stream)));
    return buffer;
}

// Takes the byte order from the encapsulation header in the bytes, which is why no id is passed
// and both golden forms go through the same call.
bool deserialize(DDS_ParticipantGenericMessage *m, const Octets &bytes)
{
    return DDS_ParticipantGenericMessagePlugin_deserialize_from_cdr_buffer(
               m, reinterpret_cast<const char *>(bytes.data()),
               static_cast<DDS_UnsignedLong>(bytes.size())) != 0;
}

bool sameGuid(const DDS_GUID_t &a, const DDS_GUID_t &b)
{
    return std::memcmp(a.value, b.value, 16) == 0;
}

// Compares against a freshly filled message, so the value under test shares no memory with the
// expected one. The length checks are ASSERTs because the element references after them need an
// element 0; a failure there ends this helper and not its caller.
void expectGolden(const DDS_ParticipantGenericMessage &m)
{
    Message golden;
    golden.fillGolden();
    const DDS_ParticipantGenericMessage &g = golden.m;
    EXPECT_TRUE(sameGuid(m.message_identity.source_guid, g.message_identity.source_guid));
    EXPECT_EQ(m.message_identity.sequence_number, g.message_identity.sequence_number);
    EXPECT_TRUE(
        sameGuid(m.related_message_identity.source_guid, g.related_message_identity.source_guid));
    EXPECT_EQ(m.related_message_identity.sequence_number, 7);
    EXPECT_TRUE(sameGuid(m.destination_participant_key, g.destination_participant_key));
    EXPECT_TRUE(sameGuid(m.destination_endpoint_key, g.destination_endpoint_key));
    EXPECT_TRUE(sameGuid(m.source_endpoint_key, g.source_endpoint_key));
    EXPECT_STREQ(m.message_class_id, "dds.sec.auth");
    // The sequence accessors take a pointer to non-const, so the const is cast away for them;
    // nothing is changed through it here.
    auto *data = const_cast<DDS_DataHolderSeq *>(&m.message_data);
    ASSERT_EQ(DDS_DataHolderSeq_get_length(data), 1);
    DDS_DataHolder *h = DDS_DataHolderSeq_get_reference(data, 0);
    EXPECT_STREQ(h->class_id, "x.y");
    ASSERT_EQ(DDS_PropertySeq_get_length(&h->properties), 1);
    EXPECT_STREQ(DDS_PropertySeq_get_reference(&h->properties, 0)->name, "a");
    EXPECT_STREQ(DDS_PropertySeq_get_reference(&h->properties, 0)->value, "b");
    ASSERT_EQ(DDS_BinaryPropertySeq_get_length(&h->binary_properties), 1);
    DDS_BinaryProperty_t *b = DDS_BinaryPropertySeq_get_reference(&h->binary_properties, 0);
    EXPECT_STREQ(b->name, "c");
    EXPECT_TRUE(DDS_OctetSeq_equals(
        &b->value, &DDS_BinaryPropertySeq_get_reference(
                        &golden.m.message_data.contiguous_buffer[0].binary_properties, 0)
                        ->value));
}

TEST(ParticipantGenericMessageTest, GoldenBytesInBothByteOrders)
{
    struct Row {
        uint16_t id;
        const std::string *golden;
    };
    for (const Row &row : {Row{JIX_CDR_ENCAPSULATION_ID_CDR_BE, &kGoldenBig},
                           Row{JIX_CDR_ENCAPSULATION_ID_CDR_LE, &kGoldenLittle}}) {
        SCOPED_TRACE(row.id);
        Message m;
        m.fillGolden();
        const Octets expected = fromHex(*row.golden);
        // 4 octets of header, 96 of GUIDs and sequence numbers, 20 for the class id with its
        // length and padding, 4 for the holder count and 47 for the one holder make 171. This
        // checks the golden text itself before anything is compared with it.
        ASSERT_EQ(expected.size(), 171u);
        EXPECT_EQ(serialize(m.m, row.id), expected);
        // The size query has to agree with what the writer produced, header included, because a
        // caller sizes its buffer by it.
        EXPECT_EQ(DDS_ParticipantGenericMessagePlugin_get_serialized_sample_size(nullptr, 1, row.id,
                                                                                 0, &m.m),
                  expected.size());
        // Reads the golden bytes and not the ones just written, so a writer and a reader that
        // share the same mistake cannot agree with each other.
        Message read;
        ASSERT_TRUE(deserialize(&read.m, expected));
        expectGolden(read.m);
    }
    /* the buffer form writes CDR_LE, and its size query counts the header */
    Message m;
    m.fillGolden();
    // With no buffer the call is a size query: it puts the needed length into the variable and
    // returns TRUE. With a buffer the same variable goes in as the room available, so it has to be
    // set again before the call further down.
    DDS_UnsignedLong length = 0;
    ASSERT_TRUE(DDS_ParticipantGenericMessagePlugin_serialize_to_cdr_buffer(nullptr, &length, &m.m));
    EXPECT_EQ(length, 171u);
    Octets buffer(length);
    ASSERT_TRUE(DDS_ParticipantGenericMessagePlugin_serialize_to_cdr_buffer(
        reinterpret_cast<char *>(buffer.data()), &length, &m.m));
    EXPECT_EQ(buffer, fromHex(kGoldenLittle));
    /* too small: FALSE, and the length says how far it got */
    length = 100;
    // 100 octets hold the header and the 96 octets of GUIDs and sequence numbers; the class id's
    // length would start exactly at the end, so the write stops there.
    EXPECT_FALSE(DDS_ParticipantGenericMessagePlugin_serialize_to_cdr_buffer(
        reinterpret_cast<char *>(buffer.data()), &length, &m.m));
    EXPECT_LE(length, 100u);
}

TEST(ParticipantGenericMessageTest, AMissingMessageIsRefusedInEveryForm)
{
    /* the size query and the write of the buffer form agree: nothing to
     * write, FALSE, no octet written */
    DDS_UnsignedLong length = 0;
    EXPECT_FALSE(
        DDS_ParticipantGenericMessagePlugin_serialize_to_cdr_buffer(nullptr, &length, nullptr));
    EXPECT_EQ(length, 0u);
    // The fill value makes a stray write visible: after the refused call the 256 octets must still
    // be 0xEE.
    Octets buffer(256, 0xEE);
    length = static_cast<DDS_UnsignedLong>(buffer.size());
    EXPECT_FALSE(DDS_ParticipantGenericMessagePlugin_serialize_to_cdr_buffer(
        reinterpret_cast<char *>(buffer.data()), &length, nullptr));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer, Octets(256, 0xEE));
    /* the plug-in slot refuses to write the body of no message, header or
     * not, and reads none into no message either */
    for (int header = 0; header < 2; ++header) {
        SCOPED_TRACE(header);
        // A new stream for each pass, so that the position starts at 0 and the check below proves
        // that not even the 4 header octets went out.
        JIXCdrStream stream;
        JIXCdrStream_init(&stream);
        JIXCdrStream_attachBuffer(&stream, reinterpret_cast<char *>(buffer.data()),
                                  static_cast<int>(buffer.size()));
        EXPECT_EQ(
            DDS_ParticipantGenericMessagePlugin_serialize(
                nullptr, nullptr, &stream, header, JIX_CDR_ENCAPSULATION_ID_CDR_LE, 1, nullptr),
            0);
        EXPECT_EQ(JIXCdrStream_getCurrentPositionOffset(&stream), 0);
    }
    // The bytes are a valid message, which leaves the missing target as the one reason for the
    // refusal.
    const Octets golden = fromHex(kGoldenLittle);
    EXPECT_FALSE(DDS_ParticipantGenericMessagePlugin_deserialize_from_cdr_buffer(
        nullptr, reinterpret_cast<const char *>(golden.data()),
        static_cast<DDS_UnsignedLong>(golden.size())));
}

TEST(ParticipantGenericMessageTest, SizesCountFromTheAlignmentTheyAreGiven)
{
    // 96 octets of GUIDs and numbers, 4 for the class id's length, 1 for its NUL, 3 of padding and
    // 4 for the holder count give 108. The header adds the 4 that make 112 in the next check.
    EXPECT_EQ(DDS_ParticipantGenericMessagePlugin_get_serialized_sample_min_size(nullptr, 0, 0, 0),
              108u);
    EXPECT_EQ(DDS_ParticipantGenericMessagePlugin_get_serialized_sample_min_size(nullptr, 1, 1, 0),
              112u);
    // Class id and sequences have no bound, so the maximum is the same constant with or without a
    // header and at any alignment; 3 stands for an odd one.
    for (int header = 0; header < 2; ++header) {
        EXPECT_EQ(DDS_ParticipantGenericMessagePlugin_get_serialized_sample_max_size(nullptr, header,
                                                                                     0, 3),
                  DDS_PARTICIPANT_GENERIC_MESSAGE_UNBOUNDED_SIZE);
    }
    /* an empty message is the minimum; a NULL class id writes length 0 */
    Message empty;
    EXPECT_EQ(serialize(empty.m, 1).size(), 112u);
    // Initialized without allocating, the class id stays NULL instead of becoming an empty string.
    // Its wire form is then a bare length of 0 without a NUL, which needs no padding: 96 + 4 + 4 =
    // 104 octets against 108 for the empty string.
    DDS_ParticipantGenericMessage zero = {};
    ASSERT_TRUE(DDS_ParticipantGenericMessage_initialize_ex(&zero, DDS_BOOLEAN_FALSE,
                                                            DDS_BOOLEAN_FALSE));
    EXPECT_EQ(zero.message_class_id, nullptr);
    const Octets nullClass = serialize(zero, 0);
    ASSERT_EQ(nullClass.size(), 4u + 104u);
    // Octet 100 is the 4 of the header plus the 96 in front of the class id. The last eight octets
    // are the class id's length and the holder count, both 0.
    EXPECT_EQ(Octets(nullClass.begin() + 100, nullClass.end()), Octets(8, 0));
    EXPECT_EQ(DDS_ParticipantGenericMessagePlugin_get_serialized_sample_size(nullptr, 0, 0, 0, &zero),
              104u);
    DDS_ParticipantGenericMessage_finalize(&zero);
    DDS_ParticipantGenericMessage_finalize(&zero); /* twice is harmless */
    /* a body that does not start aligned: the padding is counted */
    Message golden;
    golden.fillGolden();
    // The body measured from offset 0, without a header: 171 - 4 = 167. The two checks after it
    // are expressed through this value.
    const uint32_t at0 =
        DDS_ParticipantGenericMessagePlugin_get_serialized_sample_size(nullptr, 0, 0, 0, &golden.m);
    EXPECT_EQ(at0, 167u);
    // From offset 1 the first GUID ends at 17, and the sequence number needs 24 where it had 16.
    // That moves the end from 167 to 175, and less the start at 1 the size is 174.
    EXPECT_EQ(DDS_ParticipantGenericMessagePlugin_get_serialized_sample_size(nullptr, 0, 0, 1,
                                                                             &golden.m),
              at0 - 1u + 8u); /* to 8 for the first number, then the same layout */
    /* with a header at an odd offset the body aligns from behind it */
    EXPECT_EQ(DDS_ParticipantGenericMessagePlugin_get_serialized_sample_size(nullptr, 1, 0, 1,
                                                                             &golden.m),
              1u + 4u + at0);
    /* an unknown encapsulation: nothing written, sizes 1 */
    EXPECT_TRUE(serialize(golden.m, 4).empty());
    // The size functions answer 1 for an id they do not know, while a missing sample further down
    // gives 0, so the two cases stay distinct.
    EXPECT_EQ(DDS_ParticipantGenericMessagePlugin_get_serialized_sample_size(nullptr, 1, 4, 0,
                                                                             &golden.m),
              1u);
    EXPECT_EQ(DDS_ParticipantGenericMessagePlugin_get_serialized_sample_min_size(nullptr, 1, 4, 0),
              1u);
    EXPECT_EQ(DDS_ParticipantGenericMessagePlugin_get_serialized_sample_size(nullptr, 0, 0, 0,
                                                                             nullptr),
              0u);
}

/* Offsets in the golden little-endian bytes. */
constexpr size_t kAfterClassId = 4 + 113; /* the class id's NUL is octet 116 */
// The class id ends at body octet 113 and the count is a 32-bit number, so it is aligned up to
// 116, behind 3 octets of padding.
constexpr size_t kHolderCount = 4 + 116;

// A buffer that ends at the start of a member is read as a message without the remaining members,
// and these take their reset values. One that ends inside a member, or announces elements that are
// not there, is refused.
TEST(ParticipantGenericMessageTest, ABufferEndingAtAMemberKeepsTheRestReset)
{
    const Octets golden = fromHex(kGoldenLittle);
    struct Row {
        const char *what;
        Octets bytes;
        bool read;
        bool classIdRead;
        DDS_Long holders;
    };
    const auto cut = [&](size_t n) { return Octets(golden.begin(), golden.begin() + n); };
    // The four octets after the cut read as 0x7FFFFFFF in little-endian order, a huge positive
    // count with no octet behind it.
    Octets garbageCount = cut(kHolderCount);
    for (unsigned char c : {0xFF, 0xFF, 0xFF, 0x7F}) garbageCount.push_back(c);
    Octets shortCount = cut(kHolderCount);
    for (unsigned char c : {0x01, 0x00, 0x00, 0x00}) shortCount.push_back(c);
    // The column "read" is the expected result. The two columns after it are checked only for rows
    // whose read succeeds.
    const Row rows[] = {
        {"the whole message", golden, true, true, 1},
        {"ends at the class id", cut(kAfterClassId), true, true, 0},
        {"then 3 padding octets", cut(kAfterClassId + 3), true, true, 0},
        {"a count of holders that cannot be there", garbageCount, false, true, 0},
        {"one holder announced, none there", shortCount, false, true, 0},
        {"inside the first GUID with 14 octets", cut(4 + 14), false, false, 0},
        {"inside the class id", cut(4 + 104), false, false, 0},
        {"the header alone", cut(4), true, false, 0},
        {"half a header", cut(2), false, false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Message m;
        m.fillGolden(); /* what a reused sample held before */
        EXPECT_EQ(deserialize(&m.m, row.bytes), row.read);
        // For a refused read only the return value is compared; the contents of the message are
        // left open here.
        if (!row.read) continue;
        if (row.classIdRead) {
            EXPECT_STREQ(m.m.message_class_id, "dds.sec.auth");
        } else {
            // Only the header was there, so the values filled in before the read must be gone: the
            // class id is an empty string, not NULL, and numbers and GUIDs are zero.
            EXPECT_STREQ(m.m.message_class_id, "");
            EXPECT_EQ(m.m.message_identity.sequence_number, 0);
            EXPECT_TRUE(sameGuid(m.m.source_endpoint_key, DDS_GUID_t{}));
        }
        EXPECT_EQ(DDS_DataHolderSeq_get_length(&m.m.message_data), row.holders);
    }
}

// Each row overwrites one length or count in an otherwise valid message, so the refusal can come
// from that field alone. A count has to be checked against the octets left before memory is taken
// for it.
TEST(ParticipantGenericMessageTest, LengthsFromOutsideAreHeldToTheOctetsLeft)
{
    const Octets golden = fromHex(kGoldenLittle);
    struct Row {
        const char *what;
        size_t offset;     /* a 32-bit little-endian field of the golden bytes */
        uint32_t value;
    };
    // After the class id's length 67 octets are left, far fewer than 200. After the holder count
    // 47 are left; a holder takes at least 12, for its class id length and two counts, so 5
    // holders would need 60. The binary value has 3 octets left and claims 4.
    const Row rows[] = {
        {"class id length past the end", 4 + 96, 0x7FFFFFF0u},
        {"class id length one past the buffer", 4 + 96, 200u},
        {"holder count one per 12 octets too many", kHolderCount, 5u},
        {"holder count at the top", kHolderCount, 0xFFFFFFFFu},
        {"property count past the end", 4 + 128, 0x40000000u},
        {"binary value length past the end", 4 + 160, 4u},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Octets bytes = golden;
        std::memcpy(bytes.data() + row.offset, &row.value, 4);
        // A fresh message, so the maximum checked below comes from this read. It may be 1, because
        // the row with the binary value fails inside a holder that was rightly announced.
        Message m;
        EXPECT_FALSE(deserialize(&m.m, bytes));
        /* nothing was made for a count the buffer could not hold */
        EXPECT_LE(DDS_DataHolderSeq_get_maximum(&m.m.message_data), 1);
    }
}

// The whole text has to match: a trailing blank, other letter case or a mere prefix gives 0, the
// kind of an unknown id, and so do the empty text and NULL.
TEST(ParticipantGenericMessageTest, ClassIdsMapToTheirKindsWholeAndCaseSensitive)
{
    const std::pair<const char *, DDS_Long> rows[] = {
        {"dds.sec.auth", 1},
        {"com.jix.sec.auth.request", 2},
        {"dds.sec.participant_crypto_tokens", 3},
        {"dds.sec.datawriter_crypto_tokens", 4},
        {"dds.sec.datareader_crypto_tokens", 5},
        {"dds.sec.auth ", 0},
        {"DDS.sec.auth", 0},
        {"dds.sec", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto &row : rows) {
        // Streaming a null char pointer is undefined, so the failure message names it instead.
        EXPECT_EQ(DDS_ParticipantGenericMessage_kindOfClassId(row.first), row.second)
            << (row.first != nullptr ? row.first : "NULL");
    }
}

// Copies the message, then sends the copy through the function pointers of the plug-in record, so
// that a slot bound to the wrong function shows even where the direct calls work.
TEST(ParticipantGenericMessageTest, CopyAndTheRecordsSlotsCarryTheWholeMessage)
{
    Message golden;
    golden.fillGolden();
    Message copy;
    ASSERT_TRUE(DDS_ParticipantGenericMessage_copy(&copy.m, &golden.m));
    expectGolden(copy.m);
    /* the plug-in record's slots write and read the same bytes */
    PRESTypePlugin *plugin = DDS_ParticipantGenericMessagePlugin_new();
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(plugin->endpointTypeName, "ParticipantGenericMessage");
    // The type has no key, which is why the slot for the key hash stays empty.
    EXPECT_EQ(plugin->getKeyKindFnc(), PRES_TYPEPLUGIN_NO_KEY);
    EXPECT_EQ(plugin->instanceToKeyHashFnc, nullptr);
    const Octets expected = fromHex(kGoldenBig);
    // Exactly 171 octets, so the write has to fit without any room to spare.
    Octets buffer(expected.size(), 0);
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, reinterpret_cast<char *>(buffer.data()),
                              static_cast<int>(buffer.size()));
    ASSERT_TRUE(plugin->serializeFnc(nullptr, &copy.m, &stream, 1, 0, 1, nullptr));
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(plugin->getSerializedSampleSizeFnc(nullptr, 1, 0, 0, &copy.m), expected.size());
    // Attached again to read from the start, since the write left the position at the end of the
    // buffer.
    JIXCdrStream_attachBuffer(&stream, reinterpret_cast<char *>(buffer.data()),
                              static_cast<int>(buffer.size()));
    Message read;
    // The slot takes the address of a sample pointer, so the message goes in through a void
    // pointer of its own.
    void *sample = &read.m;
    ASSERT_TRUE(plugin->deserializeFnc(nullptr, &sample, nullptr, &stream, 1, 1, nullptr));
    expectGolden(read.m);
    DDS_ParticipantGenericMessagePlugin_delete(plugin);
}

}  // namespace
