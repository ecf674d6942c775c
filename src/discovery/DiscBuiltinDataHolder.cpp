/* The data holder codec: the DDS Security token form (class id, string
 * properties, binary properties) the participant announcement carries.
 *
 * Design notes (reading):
 *  1. Three walks over a view of the holder (a stream narrowed to start at
 *     the holder's first octet and end where the stream ends): the size
 *     walk stores nothing and sums the block size in 64 bits; the carve
 *     walk cuts the block in the order kind word, class id, property
 *     elements (8-aligned) with each name and value, binary elements
 *     (8-aligned) with each name and value octets; the read walk stores
 *     the value into the carved pieces.
 *  2. Every count and length is bounded by the view: a skip that passes
 *     its end fails, so the block stays a small multiple of the value's
 *     length (an element costs at most sizeof(element) + 8 octets of block
 *     per 8 octets of value), and a block above INT32_MAX is refused.
 *  3. A string whose length field is 0 still gets one octet of the block,
 *     for the NUL the reader stores; every string and octet read in the
 *     third walk is bounded by the block's end.
 *  4. The block is zero-filled before carving, so a piece the read walk
 *     does not reach (a holder cut short at its stream's end) is an empty
 *     string, never unterminated memory.
 *  5. The block comes from the pool when its buffers are large enough,
 *     else from the heap (8-aligned); its first word says which, and
 *     DISCBuiltin_deleteDataHolder gives it back accordingly. */
#include "discovery/DiscBuiltin.h"

#include "discovery/DiscBuiltinImpl.h"
#include "discovery/DiscLog.h"

#include "cdr/CdrSize.h"
#include "platform/Heap.h"
#include "platform/Log.h"

#include <climits>
#include <cstring>

namespace {

// Most failures below report through here with a short text naming the step. The caller still has
// to return its own failure value, since logging does not change the control flow.
void fail(const char *context, const char *what)
{
    DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s, what);
}

/* Element i of a DDS sequence, through its discontiguous buffer when set. */
template <typename T>
const T *elementAt(const DDS_SequenceOf<T> *seq, DDS_Long i)
{
    // A discontiguous buffer is an array of element pointers, so its entry is returned as it
    // stands, while a contiguous buffer holds the elements themselves and needs the address taken.
    // The index is not checked here; the callers loop from 0 to length - 1.
    return seq->discontiguous_buffer != nullptr ? seq->discontiguous_buffer[i]
                                                : &seq->contiguous_buffer[i];
}

// Gives the count that goes on the wire ahead of the elements. It has to apply the same propagate
// test as the loop in writePropagating, or a reader would expect more or fewer elements than
// follow.
template <typename T>
uint32_t propagatingCount(const DDS_SequenceOf<T> *seq)
{
    uint32_t n = 0;
    for (DDS_Long i = 0; i < seq->length; ++i) {
        if (elementAt(seq, i)->propagate) ++n;
    }
    return n;
}

// Adding 7 and clearing the low three bits moves n to the next multiple of 8: 15 becomes 22 and
// then 16, while 16 becomes 23 and stays 16. It lets the size walk allow for the padding in front
// of an element array.
uint64_t roundUp8(uint64_t n) { return (n + 7) & ~static_cast<uint64_t>(7); }

/* Octets a string of length field n takes in the block (note 3). */
uint32_t carvedLength(uint32_t n) { return n == 0 ? 1 : n; }

/* Skips a string of the view, adding its carved octets to *size. */
int skipString(JIXCdrStream *view, uint64_t *size)
{
    uint32_t n = 0;
    // The total is left untouched when the skip fails, and the caller gives up on the whole size.
    if (!JIXCdrStream_skipStringAndGetLength(view, DISC_BUILTIN_DATA_HOLDER_STRING_MAX, &n)) {
        return 0;
    }
    *size += carvedLength(n);
    return 1;
}

/* Reads the optional 4-octet encapsulation header of an element reader.
 * Returns: 0 for a cut header or an identifier above 3. */
int readElementHeader(JIXCdrStream *stream)
{
    uint16_t id = 0;
    uint16_t options = 0;
    // The alignment comes first because the header may follow a string that ended on an odd octet.
    // The options are read to move past them and are not otherwise used.
    if (!JIXCdrStream_align(stream, 2) ||
        !JIXCdrStream_deserializePrimitiveArrayFast(stream, &id, 1,
                                                    JIX_CDR_PRIMITIVE_UNSIGNED_SHORT) ||
        !JIXCdrStream_deserializePrimitiveArrayFast(stream, &options, 1,
                                                    JIX_CDR_PRIMITIVE_UNSIGNED_SHORT)) {
        return 0;
    }
    /* The identifier is big-endian whatever the stream's order. */
    const uint16_t big = stream->swapBytes ? id : static_cast<uint16_t>(__builtin_bswap16(id));
    // On a little-endian host the octets 00 03 read as 0x0300 from a stream that does not swap,
    // and the byte swap gives 3, which is accepted. From a swapping stream they arrive as 3
    // already.
    return big <= JIX_CDR_ENCAPSULATION_ID_PL_CDR_LE;
}

/* The block's end: the element readers' endpoint data. */
struct BlockEnd {
    // One past the last octet of the block, that is block + size.
    char *end;
};

// Gives the octets from p to the end of the block, not to the end of the piece p belongs to. A
// pointer at or past the end gives 0, because the subtraction would otherwise turn into a huge
// unsigned number.
uint64_t roomTo(const char *p, const BlockEnd *block)
{
    return p < block->end ? static_cast<uint64_t>(block->end - p) : 0;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Writing */

namespace {

/* What an element writer reports: nothing on success, else the message
 * of its failure (NULL text: a missing member, failed without a message). */
struct ElementFailure {
    // Tells success from failure on its own, since a null text can go with either.
    bool failed;
    // A string literal in the uses below, so nobody has to free it.
    const char *what;
};

// Shared success result of the element writers.
constexpr ElementFailure kWritten = {false, nullptr};

/* Writes the count of seq's propagating elements, then each of them with
 * writeElement; the first failure logs under context and stops. */
template <typename T, typename Write>
int writePropagating(JIXCdrStream *stream, const DDS_SequenceOf<T> *seq, const char *context,
                     Write writeElement)
{
    // The count must be known before the first element is written, which is why the sequence is
    // walked twice. With three elements of which the second does not propagate, 2 is written,
    // followed by the first and the third.
    uint32_t count = propagatingCount(seq);
    if (!JIXCdrStream_serializeUnsignedLong(stream, &count)) {
        fail(context, "serialize length");
        return 0;
    }
    for (DDS_Long i = 0; i < seq->length; ++i) {
        const T *element = elementAt(seq, i);
        if (!element->propagate) continue;
        // A failure here leaves the count and the earlier elements in the stream. Nothing in this
        // function moves the position back, so the caller must not treat the output as a complete
        // sequence.
        const ElementFailure f = writeElement(element);
        if (f.failed) {
            if (f.what != nullptr) fail(context, f.what);
            return 0;
        }
    }
    return 1;
}

// Separates a missing string, which fails without a text, from a string the stream refused, which
// fails with the given text. The second case covers a lack of room as well as a string above the
// maximum.
ElementFailure writeHolderString(JIXCdrStream *stream, const char *text, const char *what)
{
    if (text == nullptr) return {true, nullptr};
    if (!JIXCdrStream_serializeString(stream, text, DISC_BUILTIN_DATA_HOLDER_STRING_MAX)) {
        return {true, what};
    }
    return kWritten;
}

}  // namespace

int DISCBuiltin_serializePropertyDdsSequence(JIXCdrStream *stream,
                                             const DDS_PropertySeq *properties)
{
    return writePropagating(
        stream, properties, "DISCBuiltin_serializePropertyDdsSequence",
        [stream](const DDS_Property_t *p) {
            // Both members are tested before either is written, so a property without a value does
            // not leave a lone name in the stream. The silent failure still surfaces in
            // DISCBuiltin_serializeDataHolder, which logs its own message.
            if (p->name == nullptr || p->value == nullptr) return ElementFailure{true, nullptr};
            const ElementFailure f = writeHolderString(stream, p->name, "serialize name");
            return f.failed ? f : writeHolderString(stream, p->value, "serialize value");
        });
}

// Works like the property writer, except that the value is an octet sequence that may itself be
// contiguous or discontiguous. Both layouts give the same wire form: a 4-octet length and then the
// octets.
int DISCBuiltin_serializeBinaryPropertyDdsSequence(JIXCdrStream *stream,
                                                   const DDS_BinaryPropertySeq *properties)
{
    return writePropagating(
        stream, properties, "DISCBuiltin_serializeBinaryPropertyDdsSequence",
        [stream](const DDS_BinaryProperty_t *p) {
            const ElementFailure f = writeHolderString(stream, p->name, "serialize name");
            if (f.failed) return f;
            const DDS_OctetSeq &v = p->value;
            // Must come before the casts to uint32_t below, where a length of -1 would turn into
            // 4294967295.
            if (v.length < 0 || v.maximum < 0) return ElementFailure{true, "serialize value"};
            if (v.discontiguous_buffer != nullptr) {
                /* lent as octet addresses: the length, then each octet */
                uint32_t length = static_cast<uint32_t>(v.length);
                // The length is compared with the maximum by hand on this path, because the octets
                // go out one at a time and no call here receives the maximum.
                if (v.length > v.maximum || !JIXCdrStream_serializeUnsignedLong(stream, &length)) {
                    return ElementFailure{true, "serialize value"};
                }
                for (DDS_Long i = 0; i < v.length; ++i) {
                    if (!JIXCdrStream_serializeOctet(stream, elementAt(&v, i))) {
                        return ElementFailure{true, "serialize value"};
                    }
                }
                return kWritten;
            }
            if (!JIXCdrStream_serializePrimitiveSequence(
                    stream, v.contiguous_buffer, static_cast<uint32_t>(v.length),
                    static_cast<uint32_t>(v.maximum), JIX_CDR_PRIMITIVE_OCTET)) {
                return ElementFailure{true, "serialize value"};
            }
            return kWritten;
        });
}

// Writes class id, properties and binary properties in the order the three read walks expect. A
// sequence with nothing to propagate still writes its count of 0, so the next part is found at a
// fixed place after it. The first, unnamed parameter is not used.
int DISCBuiltin_serializeDataHolder(void *, const DDS_DataHolder *holder, JIXCdrStream *stream)
{
    static const char context[] = "DISCBuiltin_serializeDataHolder";
    if (!JIXCdrStream_serializeString(stream, holder->class_id,
                                      DISC_BUILTIN_DATA_HOLDER_STRING_MAX)) {
        fail(context, "serialize class_id");
        return 0;
    }
    // A failure inside the sequence is logged there first and again here, so the log shows both
    // the failing step and the part of the holder it belongs to.
    if (!DISCBuiltin_serializePropertyDdsSequence(stream, &holder->properties)) {
        fail(context, "serialize properties");
        return 0;
    }
    if (!DISCBuiltin_serializeBinaryPropertyDdsSequence(stream, &holder->binary_properties)) {
        fail(context, "serialize binary_properties");
        return 0;
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Serialized sizes */

namespace {

/* The octets of the optional element header from a: 2-aligned, 4 octets;
 * the element then counts from alignment 0. */
uint32_t elementHeader(int includeEncapsulation, uint16_t id, uint32_t *a, int *refused)
{
    *refused = 0;
    // Without a header *a keeps the caller's alignment, so the element's padding is counted from
    // where it will really stand in the stream.
    if (!includeEncapsulation) return 0;
    if (id > JIX_CDR_ENCAPSULATION_ID_PL_CDR_LE) {
        *refused = 1;
        return 1;
    }
    // The padding in front of the header belongs to its size: from alignment 5 it is 1 + 4 = 5
    // octets. It must be computed before *a is set to 0, which is the origin for what follows the
    // header.
    const uint32_t header = DISCBuiltin_pad2(*a) + 4;
    *a = 0;
    return header;
}

// Size of a string written at alignment a: padding to 4, the 4-octet length, then the characters
// with their NUL. "abc" takes 0 + 4 + 4 = 8 octets at alignment 0 and 3 + 4 + 4 = 11 at alignment
// 9. An empty string takes 5 from an aligned start, a null one 4.
uint32_t stringSize(uint32_t a, const char *text)
{
    const uint32_t n = text == nullptr ? 0 : static_cast<uint32_t>(std::strlen(text)) + 1;
    return DISCBuiltin_pad4(a) + 4 + n;
}

}  // namespace

// Returns how far the element moves the stream, including padding, so the result depends on
// currentAlignment. At alignment 6 without a header, name "a" takes 2 + 4 + 2 = 8 and value "bc",
// now at 14, takes 2 + 4 + 3 = 9, which gives 17. A refused encapsulation identifier gives 1 as
// the whole result.
uint32_t DISCBuiltin_getPropertySerializedSize(void *, int includeEncapsulation,
                                               uint16_t encapsulationId,
                                               uint32_t currentAlignment, const void *element)
{
    const DDS_Property_t *p = static_cast<const DDS_Property_t *>(element);
    // Must agree with the writer, which leaves out elements that do not propagate; a size of 0
    // also keeps the running alignment of the sequence loops unchanged.
    if (p == nullptr || !p->propagate) return 0;
    uint32_t a = currentAlignment;
    int refused = 0;
    const uint32_t header = elementHeader(includeEncapsulation, encapsulationId, &a, &refused);
    if (refused) return header;
    // Taken after elementHeader, which may have set a to 0. Subtracting currentAlignment instead
    // would give a wrong result whenever a header is included.
    const uint32_t start = a;
    a += stringSize(a, p->name);
    a += stringSize(a, p->value);
    return header + (a - start);
}

uint32_t DISCBuiltin_getBinaryPropertySerializedSize(void *, int includeEncapsulation,
                                                     uint16_t encapsulationId,
                                                     uint32_t currentAlignment,
                                                     const void *element)
{
    const DDS_BinaryProperty_t *p = static_cast<const DDS_BinaryProperty_t *>(element);
    if (p == nullptr || !p->propagate) return 0;
    uint32_t a = currentAlignment;
    int refused = 0;
    const uint32_t header = elementHeader(includeEncapsulation, encapsulationId, &a, &refused);
    if (refused) return header;
    const uint32_t start = a;
    a += stringSize(a, p->name);
    // Octets need no padding of their own after the length. A negative length counts as 0 here, so
    // the sum stays meaningful even for a value the writer refuses.
    a += DISCBuiltin_pad4(a) + 4 + static_cast<uint32_t>(p->value.length > 0 ? p->value.length : 0);
    return header + (a - start);
}

// Sizes the whole sequence: at most one header in front, the 4-octet count, then the elements. The
// running position a is passed to each element, because the padding before a name depends on where
// the previous value ended.
uint32_t DISCBuiltin_getBinaryPropertySeqSerializedSizeI(void *endpointData,
                                                         int includeEncapsulation,
                                                         uint16_t encapsulationId,
                                                         uint32_t currentAlignment,
                                                         const DDS_BinaryPropertySeq *seq)
{
    uint32_t a = currentAlignment;
    int refused = 0;
    const uint32_t header = elementHeader(includeEncapsulation, encapsulationId, &a, &refused);
    if (refused) return header;
    const uint32_t start = a;
    a += DISCBuiltin_pad4(a) + 4;
    for (DDS_Long i = 0; i < seq->length; ++i) {
        // The elements are sized without a header of their own, as writePropagating writes none
        // between them.
        a += DISCBuiltin_getBinaryPropertySerializedSize(endpointData, 0, 0, a,
                                                         elementAt(seq, i));
    }
    return header + (a - start);
}

// Measures from alignment 0 and without a header, so the result fits a sequence that starts at a
// 4-aligned place.
uint32_t DISCBuiltin_getBinaryPropertySeqSerializedSize(const DDS_BinaryPropertySeq *seq)
{
    return DISCBuiltin_getBinaryPropertySeqSerializedSizeI(nullptr, 0, 0, 0, seq);
}

// Sizes the form DISCBuiltin_serializeDataHolder writes, starting at alignment 0. With class id
// "ab" and two empty sequences, the string takes 7, the first count 1 + 4 to reach 12, and the
// second count 4 to reach 16.
uint32_t DISCBuiltin_getDataHolderSerializedSize(const DDS_DataHolder *holder)
{
    if (holder == nullptr) return 0;
    /* A missing class id is written as the length 0 alone. */
    uint32_t a = stringSize(0, holder->class_id);
    // Accounts for the property count, which is present even when no property propagates.
    a += DISCBuiltin_pad4(a) + 4;
    for (DDS_Long i = 0; i < holder->properties.length; ++i) {
        a += DISCBuiltin_getPropertySerializedSize(nullptr, 0, 0, a,
                                                   elementAt(&holder->properties, i));
    }
    a += DISCBuiltin_getBinaryPropertySeqSerializedSizeI(nullptr, 0, 0, a,
                                                         &holder->binary_properties);
    return a;
}

/* ------------------------------------------------------------------------
 * Reading, walk 1: the block size */

int DISCBuiltin_getDataHolderDeserializedSize(uint32_t *size, JIXCdrStream *view)
{
    // The view is left wherever the walk stopped, on success as on failure; the caller must rewind
    // it before carving. *size is set on success alone.
    static const char context[] = "DISCBuiltin_getDataHolderDeserializedSize";
    uint32_t s = 0;
    if (!JIXCdrStream_skipStringAndGetLength(view, DISC_BUILTIN_DATA_HOLDER_STRING_MAX, &s)) {
        fail(context, "skip class_id");
        return 0;
    }
    uint32_t n = 0;
    if (!JIXCdrStream_deserializeUnsignedLong(view, &n)) {
        fail(context, "get number of properties");
        return 0;
    }
    // The leading 4 is the kind word. A class id with length field 11 brings the sum to 15, and
    // rounding to 16 gives the property array its 8-octet alignment. The cast of n matters too: a
    // 32-bit product could wrap for a large count and yield a block too small for its elements.
    uint64_t total = roundUp8(4 + static_cast<uint64_t>(carvedLength(s))) +
                     static_cast<uint64_t>(n) * sizeof(DDS_Property_t);
    // The count n has not been checked yet. A count larger than the data ends in a failed skip,
    // because each string needs at least its 4-octet length field, so the loop stops at the view's
    // end and the inflated total is dropped.
    for (uint32_t i = 0; i < n; ++i) {
        if (!skipString(view, &total)) {
            fail(context, "skip property name");
            return 0;
        }
        if (!skipString(view, &total)) {
            fail(context, "skip property value");
            return 0;
        }
    }
    uint32_t m = 0;
    if (!JIXCdrStream_deserializeUnsignedLong(view, &m)) {
        fail(context, "get number of binary_properties");
        return 0;
    }
    // The strings before this point can end anywhere, so the total is rounded again before the
    // binary property array is added. This has to follow the order of the carve walk, or the block
    // could run out while pieces are cut.
    total = roundUp8(total) + static_cast<uint64_t>(m) * sizeof(DDS_BinaryProperty_t);
    for (uint32_t i = 0; i < m; ++i) {
        if (!skipString(view, &total)) {
            fail(context, "skip binary_property name");
            return 0;
        }
        uint32_t length = 0;
        uint32_t octets = 0;
        if (!JIXCdrStream_skipPrimitiveSequenceAndGetLength(view, &length,
                                                            JIX_CDR_PRIMITIVE_OCTET, &octets)) {
            fail(context, "skip binary_property value");
            return 0;
        }
        // Unlike a string, an octet value gets no extra octet when it is empty, since no NUL is
        // stored after it.
        total += octets;
    }
    // The buffer manager in DISCBuiltin_deserializeDataHolderToBuffer takes the size as int32_t,
    // so a larger total would become negative there.
    if (total > static_cast<uint64_t>(INT32_MAX)) {
        fail(context, "DataHolder size");
        return 0;
    }
    *size = static_cast<uint32_t>(total);
    return 1;
}

/* ------------------------------------------------------------------------
 * Reading, the block */

char *DISCBuiltin_createDataHolderBuffer(REDAFastBufferPool *pool, uint32_t size)
{
    static const char context[] = "DISCBuiltin_createDataHolderBuffer";
    char *block = nullptr;
    int32_t kind;
    // A missing pool or one with smaller buffers leads to the heap, but a suitable pool that has
    // no buffer to give makes the call fail; it does not fall back to the heap.
    if (pool != nullptr &&
        static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool)) >= size) {
        block = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
        if (block == nullptr) {
            DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s,
                            "DataHolder fast buffer");
            return nullptr;
        }
        kind = DISC_BUILTIN_DATA_HOLDER_FROM_POOL;
    } else {
        if (JIXOsapiHeap_allocateBufferAligned(&block, size, 8) == nullptr) {
            DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s,
                            "DataHolder dynamic buffer");
            return nullptr;
        }
        kind = DISC_BUILTIN_DATA_HOLDER_FROM_HEAP;
    }
    /* Pieces the read walk does not reach stay empty strings. */
    std::memset(block, 0, size);
    // Has to follow the zero-fill, which would otherwise wipe the kind. The size walk gives at
    // least 8 octets, so the word fits, and DISCBuiltin_deleteDataHolder finds it 4 octets before
    // the class id.
    std::memcpy(block, &kind, sizeof kind);
    return block;
}

/* ------------------------------------------------------------------------
 * Reading, walk 2: carving */

int DISCBuiltin_initializePropertyDeserializationBufferPointersFromStream(
    void *, void *element, int, int, REDABufferManager *manager, JIXCdrStream *stream, void *)
{
    static const char context[] =
        "DISCBuiltin_initializePropertyDeserializationBufferPointersFromStream";
    DDS_Property_t *p = static_cast<DDS_Property_t *>(element);
    // Clears the flag along with the pointers, so propagate stays false until the read walk has
    // stored both strings of the element.
    std::memset(p, 0, sizeof *p);
    // Name and value are carved by the same steps, so the loop runs over the addresses of the two
    // pointers, with the matching messages in parallel arrays. The order, name first, is that of
    // the wire.
    char **pieces[2] = {&p->name, &p->value};
    const char *skipFailure[2] = {"skip name", "skip value"};
    const char *getFailure[2] = {"get name buffer", "get value buffer"};
    for (int k = 0; k < 2; ++k) {
        uint32_t n = 0;
        if (!JIXCdrStream_skipStringAndGetLength(stream, DISC_BUILTIN_DATA_HOLDER_STRING_MAX,
                                                 &n)) {
            fail(context, skipFailure[k]);
            return 0;
        }
        *pieces[k] = static_cast<char *>(REDABufferManager_getBuffer(manager, carvedLength(n), 1));
        // Strings are cut with alignment 1 and so lie directly behind one another, which is what
        // the size walk counted.
        if (*pieces[k] == nullptr) {
            fail(context, getFailure[k]);
            return 0;
        }
    }
    return 1;
}

// Carves one binary element: its name like any string, then its value octets. The stream is only
// skipped here, and the value's content is copied later by DISCBuiltin_deserializeBinaryProperty.
int DISCBuiltin_initializeBinaryPropertyDeserializationBufferPointersFromStream(
    void *, void *element, int, int, REDABufferManager *manager, JIXCdrStream *stream, void *)
{
    static const char context[] =
        "DISCBuiltin_initializeBinaryPropertyDeserializationBufferPointersFromStream";
    DDS_BinaryProperty_t *p = static_cast<DDS_BinaryProperty_t *>(element);
    std::memset(p, 0, sizeof *p);
    uint32_t n = 0;
    if (!JIXCdrStream_skipStringAndGetLength(stream, DISC_BUILTIN_DATA_HOLDER_STRING_MAX, &n)) {
        fail(context, "skip name");
        return 0;
    }
    p->name = static_cast<char *>(REDABufferManager_getBuffer(manager, carvedLength(n), 1));
    if (p->name == nullptr) {
        fail(context, "get name buffer");
        return 0;
    }
    uint32_t length = 0;
    uint32_t octets = 0;
    if (!JIXCdrStream_skipPrimitiveSequenceAndGetLength(stream, &length, JIX_CDR_PRIMITIVE_OCTET,
                                                        &octets)) {
        fail(context, "skip value");
        return 0;
    }
    DDS_SequenceOf_initialize(&p->value);
    DDS_Octet *value = nullptr;
    // An empty value asks for no piece and is loaned as a null buffer, which the read walk treats
    // as having no room.
    if (octets > 0) {
        value = static_cast<DDS_Octet *>(REDABufferManager_getBuffer(manager, octets, 1));
        if (value == nullptr) {
            fail(context, "get value buffer");
            return 0;
        }
    }
    // The loan makes the sequence point into the block without owning it. Its octets go away with
    // the block and must not be freed through the sequence.
    DDS_SequenceOf_loanContiguous(&p->value, value, static_cast<DDS_Long>(octets));
    return 1;
}

int DISCBuiltin_initializeDataHolderDeserializationBufferPointersFromStream(
    DDS_DataHolder *holder, REDABufferManager *manager, JIXCdrStream *stream)
{
    static const char context[] =
        "DISCBuiltin_initializeDataHolderDeserializationBufferPointersFromStream";
    // Reserves the kind word that DISCBuiltin_createDataHolderBuffer has already stored; the piece
    // is not written here. Being the first cut, it puts the class id, which has alignment 1,
    // exactly at block + 4, the place the delete function relies on.
    if (REDABufferManager_getBuffer(manager, 4, 4) == nullptr) {
        fail(context, "get allocationKind buffer");
        return 0;
    }
    uint32_t s = 0;
    if (!JIXCdrStream_skipStringAndGetLength(stream, DISC_BUILTIN_DATA_HOLDER_STRING_MAX, &s)) {
        fail(context, "skip class_id");
        return 0;
    }
    holder->class_id = static_cast<char *>(REDABufferManager_getBuffer(manager, carvedLength(s), 1));
    if (holder->class_id == nullptr) {
        fail(context, "get class_id buffer");
        return 0;
    }
    void *properties = nullptr;
    uint32_t n = 0;
    DDS_SequenceOf_initialize(&holder->properties);
    // Reads the count, cuts the element array and calls the given function for the elements. It
    // must run before the binary properties are carved, because both the stream and the block are
    // consumed in that order.
    if (!JIXCdrStream_initializeDesBufferPointersFromStreamInNonPrimitiveSeq(
            nullptr, &properties, &n,
            DISCBuiltin_initializePropertyDeserializationBufferPointersFromStream,
            sizeof(DDS_Property_t), manager, stream, nullptr)) {
        fail(context, "initialize properties buffer pointers");
        return 0;
    }
    // The number of carved elements becomes the sequence's limit, which the read walk compares
    // with the count it finds.
    DDS_SequenceOf_loanContiguous(&holder->properties, static_cast<DDS_Property_t *>(properties),
                                  static_cast<DDS_Long>(n));
    void *binary = nullptr;
    uint32_t m = 0;
    DDS_SequenceOf_initialize(&holder->binary_properties);
    if (!JIXCdrStream_initializeDesBufferPointersFromStreamInNonPrimitiveSeq(
            nullptr, &binary, &m,
            DISCBuiltin_initializeBinaryPropertyDeserializationBufferPointersFromStream,
            sizeof(DDS_BinaryProperty_t), manager, stream, nullptr)) {
        fail(context, "initialize binary_properties buffer pointers");
        return 0;
    }
    DDS_SequenceOf_loanContiguous(&holder->binary_properties,
                                  static_cast<DDS_BinaryProperty_t *>(binary),
                                  static_cast<DDS_Long>(m));
    return 1;
}

/* ------------------------------------------------------------------------
 * Reading, walk 3: the value */

int DISCBuiltin_deserializeProperty(void *endpointData, void *element, JIXCdrStream *stream,
                                    int readEncapsulation, int, void *)
{
    static const char context[] = "DISCBuiltin_deserializeProperty";
    // The endpoint data is the BlockEnd that DISCBuiltin_deserializeDataHolderNoAlloc passes
    // through the sequence reader; this function cannot be called with any other kind of endpoint
    // data.
    const BlockEnd *block = static_cast<const BlockEnd *>(endpointData);
    DDS_Property_t *p = static_cast<DDS_Property_t *>(element);
    if (readEncapsulation && !readElementHeader(stream)) return 0;
    // The bound is the end of the block, not of this string's piece. The pieces fit because the
    // carve walk measured the same stream bytes, so those must not change between the two walks.
    if (!DISCBuiltin_readStringInto(stream, p->name, roomTo(p->name, block))) {
        fail(context, "deserialize name");
        return 0;
    }
    if (!DISCBuiltin_readStringInto(stream, p->value, roomTo(p->value, block))) {
        fail(context, "deserialize value");
        return 0;
    }
    // The flag is not on the wire. An element that arrived was propagated by its writer, and
    // setting it here means the element is written again if the holder is serialized later.
    p->propagate = DDS_BOOLEAN_TRUE;
    return 1;
}

int DISCBuiltin_deserializeBinaryProperty(void *endpointData, void *element,
                                          JIXCdrStream *stream, int readEncapsulation, int,
                                          void *)
{
    static const char context[] = "DISCBuiltin_deserializeBinaryProperty";
    const BlockEnd *block = static_cast<const BlockEnd *>(endpointData);
    DDS_BinaryProperty_t *p = static_cast<DDS_BinaryProperty_t *>(element);
    if (readEncapsulation && !readElementHeader(stream)) return 0;
    if (!DISCBuiltin_readStringInto(stream, p->name, roomTo(p->name, block))) {
        fail(context, "deserialize name");
        return 0;
    }
    // Looks at the length without consuming it, because the sequence reader further down reads the
    // same length field itself.
    uint32_t length = 0;
    if (!JIXCdrStream_lookUnsignedLong(stream, &length)) {
        fail(context, "look at value length");
        return 0;
    }
    /* The carve loaned exactly the octets the same bytes announced. */
    const uint64_t room = p->value.contiguous_buffer == nullptr
                              ? 0
                              : roomTo(reinterpret_cast<char *>(p->value.contiguous_buffer),
                                       block);
    uint32_t got = 0;
    // The length is checked against both the loaned octets and the room left in the block before
    // anything is copied. The empty case passes with a null buffer: length, maximum and room are
    // all 0.
    if (length > static_cast<uint32_t>(p->value.maximum) || length > room ||
        !JIXCdrStream_deserializePrimitiveSequence(stream, p->value.contiguous_buffer, &got,
                                                   length, JIX_CDR_PRIMITIVE_OCTET)) {
        fail(context, "deserialize value");
        return 0;
    }
    p->value.maximum = static_cast<DDS_Long>(length);
    p->value.length = static_cast<DDS_Long>(got);
    p->propagate = DDS_BOOLEAN_TRUE;
    return 1;
}

// Stores the value into pieces that must already be carved for this same stream content; it
// allocates nothing. The chain stops at the first step that fails, and what then names it.
// blockEnd is one past the block's last octet.
int DISCBuiltin_deserializeDataHolderNoAlloc(DDS_DataHolder *holder, char *blockEnd,
                                             JIXCdrStream *stream)
{
    static const char context[] = "DISCBuiltin_deserializeDataHolderNoAlloc";
    BlockEnd block = {blockEnd};
    const char *what = nullptr;
    uint32_t count = 0;
    uint32_t length = 0;
    if (!DISCBuiltin_readStringInto(stream, holder->class_id, roomTo(holder->class_id, &block))) {
        what = "deserialize class_id";
    } else if (!JIXCdrStream_lookUnsignedLong(stream, &count) ||
               count > static_cast<uint32_t>(holder->properties.maximum)) {
        // The count is only looked at, then checked against the carved elements, before the
        // sequence reader consumes it. Without this check a larger count would lead to writes
        // behind the array.
        what = "look at properties length";
    } else if (!JIXCdrStream_deserializeNonPrimitiveSequence(
                   stream, holder->properties.contiguous_buffer, &length, count,
                   sizeof(DDS_Property_t), DISCBuiltin_deserializeProperty, 0, 1, &block,
                   nullptr)) {
        what = "deserialize properties";
    } else if (!JIXCdrStream_lookUnsignedLong(stream, &count) ||
               count > static_cast<uint32_t>(holder->binary_properties.maximum)) {
        what = "look at binary_properties length";
    } else if (!JIXCdrStream_deserializeNonPrimitiveSequence(
                   stream, holder->binary_properties.contiguous_buffer, &length, count,
                   sizeof(DDS_BinaryProperty_t), DISCBuiltin_deserializeBinaryProperty, 0, 1,
                   &block, nullptr)) {
        what = "deserialize binary_properties";
    }
    if (what == nullptr) return 1;
    // The message is logged even when the call then succeeds. With 3 octets left it returns 1, as
    // no further 4-octet length field could follow; with 4 or more left it returns 0.
    fail(context, what);
    /* A holder cut short at the end of its stream keeps what was read. */
    return JIXCdrStream_getRemainder(stream) < 4;
}

// Runs the carve and read walks over one block. The block must be zero-filled, carry its kind word
// and have the size that walk 1 computed for this view. On failure it is not released here, and
// the holder may point into it.
int DISCBuiltin_deserializeDataHolderToBuffer(DDS_DataHolder *holder, char *block,
                                              uint32_t size, JIXCdrStream *view)
{
    static const char context[] = "DISCBuiltin_deserializeDataHolderToBuffer";
    // The manager starts with its current position at the start of the block, so the first piece
    // cut is the kind word.
    REDABufferManager manager = {static_cast<int32_t>(size), block, block, 0};
    char *const start = view->position;
    if (!DISCBuiltin_initializeDataHolderDeserializationBufferPointersFromStream(holder, &manager,
                                                                               view)) {
        fail(context, "initialize buffer pointers");
        return 0;
    }
    // The carve walk has moved the view to the holder's end; the read walk has to see the same
    // octets from the beginning.
    view->position = start;
    if (!DISCBuiltin_deserializeDataHolderNoAlloc(holder, block + size, view)) {
        fail(context, "deserialize sample");
        return 0;
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Reading, the whole value; deleting */

namespace {

// Puts the holder in its empty state. A null class id is the mark for "no block", so the delete
// function returns at once for such a holder.
void resetHolder(DDS_DataHolder *holder)
{
    holder->class_id = nullptr;
    DDS_SequenceOf_initialize(&holder->properties);
    DDS_SequenceOf_initialize(&holder->binary_properties);
}

}  // namespace

// Runs all three walks and hands the block to the holder, which must later go to
// DISCBuiltin_deleteDataHolder with the same pool. Whatever the holder held before is overwritten,
// not released. On failure the holder is empty and the stream is back at its start; on success the
// stream stands behind the value.
int DISCBuiltin_deserializeDataHolder(DDS_DataHolder *holder, REDAFastBufferPool *pool,
                                      JIXCdrStream *stream)
{
    static const char context[] = "DISCBuiltin_deserializeDataHolder";
    resetHolder(holder);
    JIXCdrStreamState outer;
    char *const start = stream->position;
    // The outer bounds are saved here, and each way out below restores them; a return without that
    // would leave the caller with a narrowed stream.
    JIXCdrStream_narrowToBody(stream, &outer, JIXCdrStream_getRemainder(stream));
    uint32_t size = 0;
    const int sized = DISCBuiltin_getDataHolderDeserializedSize(&size, stream);
    // Done before the result is tested, so the failure return finds the position restored as well
    // as the walk that comes next.
    stream->position = start;
    if (!sized) {
        fail(context, "get deserialized sample size of DataHolder");
        JIXCdrStream_restoreFromBody(stream, &outer, 1);
        return 0;
    }
    char *block = DISCBuiltin_createDataHolderBuffer(pool, size);
    if (block == nullptr) {
        fail(context, "create DataHolder buffer");
        JIXCdrStream_restoreFromBody(stream, &outer, 1);
        return 0;
    }
    /* Until the class id is carved, the holder does not name its block. */
    holder->class_id = block + 4;
    if (!DISCBuiltin_deserializeDataHolderToBuffer(holder, block, size, stream)) {
        fail(context, "deserialize DataHolder");
        stream->position = start;
        JIXCdrStream_restoreFromBody(stream, &outer, 1);
        // The carve may have failed before or while setting the class id, leaving it null. The
        // delete function would then take the holder for empty and the block would not be given
        // back.
        holder->class_id = block + 4;
        DISCBuiltin_deleteDataHolder(pool, holder);
        // Covers the case where the delete function fails and leaves the holder as it was, so no
        // pointer into the block remains.
        resetHolder(holder);
        return 0;
    }
    JIXCdrStream_restoreFromBody(stream, &outer, 1);
    return 1;
}

// Releases the one block that holds the class id, both arrays and all their strings and octets.
// Pointers taken from the holder are invalid afterwards. A second call on the same holder does
// nothing and returns 1.
int DISCBuiltin_deleteDataHolder(REDAFastBufferPool *pool, DDS_DataHolder *holder)
{
    if (holder->class_id == nullptr) return 1;
    // Requires a class id set by this codec, since the 4 octets in front of it are read as the
    // kind word. A class id replaced by another string would break this.
    char *block = holder->class_id - 4;
    int32_t kind = -1;
    std::memcpy(&kind, block, sizeof kind);
    // A block from the pool needs the pool again. If none is given, the call fails with the holder
    // unchanged, so it can be repeated with the right pool.
    if (kind == DISC_BUILTIN_DATA_HOLDER_FROM_POOL && pool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, block);
    } else if (kind == DISC_BUILTIN_DATA_HOLDER_FROM_HEAP) {
        JIXOsapiHeap_freeBufferAligned(block);
    } else {
        fail("DISCBuiltin_deleteDataHolder", "unexpected allocationKind");
        return 0;
    }
    // Happens after the block is returned and clears the pointers into it, without reading them.
    resetHolder(holder);
    return 1;
}
