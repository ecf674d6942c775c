/* JIXCdrTypeCode default samples: the serialized default sample of a type
 * (or only its size, optionally in the parameterized encoding of mutable
 * types) and the choice of a union's default discriminator.
 *
 * Design notes
 * 1. One walk (Sampler) serves both modes: in size mode it advances a 64-bit
 *    running size with the stream's alignment rule and fails past 2^31 - 1
 *    octets (no stream holds more); in write mode it writes through the
 *    stream, whose room checks bound the work.
 * 2. Arrays: the element count is the 64-bit product of the dimensions,
 *    capped at JIX_CDR_TYPECODE_MAX_ARRAY_ELEMENTS. An element's size
 *    depends only on its start offset modulo 8, so in size mode the offsets
 *    repeat with a period of at most 8 elements; after one period the rest
 *    is counted arithmetically. In write mode an element that writes nothing
 *    means all do, and the loop stops.
 *    For the same reason an array's own size depends only on its start
 *    offset modulo 8: size mode keeps each array's size per start phase
 *    (ArraySizes), so arrays nested in arrays are sized once per phase
 *    instead of once per enclosing element, which would take time
 *    exponential in the nesting for a type code of a few hundred octets.
 * 3. The default discriminator sorts the labels once: a free value is the
 *    first gap in the sorted labels from 0, within the discriminator type's
 *    range; an enum's enumerators are looked up by binary search. */
#include "cdr/TypeCode.h"

#include "cdr/CdrPrimitive.h"
#include "platform/Heap.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kMaxSampleSize = 0x7fffffffu;

inline uint64_t alignUp64(uint64_t offset, uint64_t alignment)
{
    return (offset + alignment - 1) & ~(alignment - 1);
}

/* Resolves aliases. Returns: the type, or NULL when a content is missing. */
const JIXCdrTypeCode *resolveAlias(const JIXCdrTypeCode *tc, uint32_t *kind)
{
    for (int steps = 0; tc != nullptr; ++steps) {
        if (steps > JIX_CDR_TYPECODE_MAX_DEPTH * 4 ||
            !JIXCdrTypeCode_get_kindFunc(tc, kind)) {
            return nullptr;
        }
        if (*kind != JIX_CDR_TK_ALIAS) return tc;
        tc = JIXCdrTypeCode_get_content_type(tc);
    }
    return nullptr;
}

/* Width and alignment of a discriminator kind; 0 when it cannot
 * discriminate. */
int discriminatorWidth(uint32_t kind)
{
    switch (kind) {
    case JIX_CDR_TK_SHORT:
    case JIX_CDR_TK_USHORT:
        return 2;
    case JIX_CDR_TK_LONG:
    case JIX_CDR_TK_ULONG:
    case JIX_CDR_TK_ENUM:
    case JIX_CDR_TK_WCHAR:
        return 4;
    case JIX_CDR_TK_LONGLONG:
    case JIX_CDR_TK_ULONGLONG:
        return 8;
    case JIX_CDR_TK_BOOLEAN:
    case JIX_CDR_TK_CHAR:
    case JIX_CDR_TK_OCTET:
        return 1;
    default:
        return 0;
    }
}

/* Largest value a count-up search may choose for a discriminator kind (the
 * result is an int32). */
int64_t discriminatorMaximum(uint32_t kind)
{
    switch (kind) {
    case JIX_CDR_TK_BOOLEAN:
        return 1;
    case JIX_CDR_TK_CHAR:
    case JIX_CDR_TK_OCTET:
        return 0xff;
    case JIX_CDR_TK_SHORT:
        return 0x7fff;
    case JIX_CDR_TK_USHORT:
        return 0xffff;
    default:
        return 0x7fffffff;
    }
}

/* Sizes of arrays already sized in one size walk, by array type code and
 * start phase (offset modulo 8). An open-addressing table taken from the
 * heap at the first array and doubled before it is half full, so a size once
 * kept stays until the walk ends: a received type code places its arrays
 * where it likes, and arrays that met in a table of fixed size would push
 * each other's sizes out and be sized again from every start of the array
 * holding them. When the heap refuses, a size not kept is computed again
 * when next asked for (the result is the same). */
class ArraySizes {
public:
    ArraySizes() = default;
    ArraySizes(const ArraySizes &) = delete;
    ArraySizes &operator=(const ArraySizes &) = delete;
    ~ArraySizes()
    {
        if (slots_ != nullptr) JIXOsapiHeap_freeArray(slots_);
    }

    /* Returns: true with *bytes when the size of tc from phase is known. */
    bool find(const JIXCdrTypeCode *tc, uint64_t phase, uint64_t *bytes) const
    {
        if (slots_ == nullptr) return false;
        /* Below half full, every probe run ends at a free slot. */
        for (uint32_t at = home(tc, phase, bits_);; at = (at + 1) & (capacity_ - 1)) {
            const Slot &slot = slots_[at];
            if (slot.tc == nullptr) return false;
            if (slot.tc == tc && slot.phase == phase) {
                *bytes = slot.bytes;
                return true;
            }
        }
    }
    void keep(const JIXCdrTypeCode *tc, uint64_t phase, uint64_t bytes)
    {
        if ((static_cast<uint64_t>(used_) + 1) * 2 > capacity_ && !grow()) {
            return;
        }
        if (place(slots_, bits_, Slot{tc, phase, bytes})) ++used_;
    }

private:
    struct Slot {
        const JIXCdrTypeCode *tc; /* NULL: free */
        uint64_t phase;
        uint64_t bytes;
    };
    static constexpr uint32_t kInitialBits = 10; /* 1024 slots */
    static constexpr uint32_t kMaxBits = 30;

    /* Fibonacci hashing: the top bits of the product depend on every bit
     * of the address, so arrays at regular distances spread. */
    static uint32_t home(const JIXCdrTypeCode *tc, uint64_t phase, uint32_t bits)
    {
        const uint64_t key = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(tc)) << 3) | phase;
        return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    }
    /* Stores entry in its probe run, over the same key when it is there.
     * Returns: true when a free slot was taken. */
    static bool place(Slot *slots, uint32_t bits, const Slot &entry)
    {
        const uint32_t mask = (1u << bits) - 1;
        for (uint32_t at = home(entry.tc, entry.phase, bits);; at = (at + 1) & mask) {
            Slot &slot = slots[at];
            if (slot.tc == nullptr) {
                slot = entry;
                return true;
            }
            if (slot.tc == entry.tc && slot.phase == entry.phase) {
                slot.bytes = entry.bytes;
                return false;
            }
        }
    }
    /* Takes a table twice as large (the first one at the first array) and
     * moves the kept sizes into it. Returns: false when the heap refuses or
     * the table is at its largest; the old table then stays. */
    bool grow()
    {
        const uint32_t bits = slots_ == nullptr ? kInitialBits : bits_ + 1;
        if (bits > kMaxBits) return false;
        Slot *slots = nullptr;
        if (JIXOsapiHeap_allocateArray(&slots, 1u << bits, Slot) == nullptr) {
            return false;
        }
        for (uint32_t i = 0; i < capacity_; ++i) {
            if (slots_[i].tc != nullptr) place(slots, bits, slots_[i]);
        }
        if (slots_ != nullptr) JIXOsapiHeap_freeArray(slots_);
        slots_ = slots;
        bits_ = bits;
        capacity_ = 1u << bits;
        return true;
    }

    Slot *slots_ = nullptr; /* owned; capacity_ slots, NULL before the first */
    uint32_t bits_ = 0;     /* capacity_ is 2^bits_ */
    uint32_t capacity_ = 0; /* slots */
    uint32_t used_ = 0;     /* slots holding a size */
};

/* The default-sample walk in one of its two modes. */
class Sampler {
public:
    Sampler(uint64_t start, JIXCdrStream *stream, bool sizeMode,
            bool parameterized, ArraySizes *arraySizes = nullptr)
        : offset_(start), stream_(stream), sizeMode_(sizeMode),
          parameterized_(parameterized), arraySizes_(arraySizes)
    {
    }

    uint64_t offset() const { return offset_; }

    /* Adds or writes the default of tc. */
    int sample(const JIXCdrTypeCode *tc, int depth);
    /* Adds or writes a value of width octets (aligned to min(width, 8)). */
    int value(int width, int64_t v);
    /* Adds or writes a primitive, enum or string default; 2 when tc is of
     * another kind (nothing done). */
    int primitive(const JIXCdrTypeCode *tc, uint32_t kind);

private:
    int grow(uint64_t alignment, uint64_t n)
    {
        offset_ = alignUp64(offset_, alignment) + n;
        return offset_ <= kMaxSampleSize;
    }
    int array(const JIXCdrTypeCode *tc, int depth);
    /* Size mode: array() through the table of array sizes. */
    int arraySized(const JIXCdrTypeCode *tc, int depth);
    int members(const JIXCdrTypeCode *tc, int depth);
    int unionSample(const JIXCdrTypeCode *tc, int depth);
    /* Sizes tc from 0 in a nested size walk and adds the result. */
    int addFromZero(const JIXCdrTypeCode *tc, int depth);
    /* Size mode: the parameter header of a member of kind/id. */
    int header(const JIXCdrTypeCode *type, uint32_t id);

    uint64_t offset_;      /* running size (size mode) */
    JIXCdrStream *stream_; /* write mode */
    bool sizeMode_;
    bool parameterized_;
    ArraySizes *arraySizes_; /* size mode: shared by nested walks, or NULL */
};

int Sampler::value(int width, int64_t v)
{
    if (sizeMode_) return grow(width > 8 ? 8 : width, width);
    switch (width) {
    case 1: {
        const uint8_t octet = static_cast<uint8_t>(v);
        return JIXCdrStream_serializeOctet(stream_, &octet);
    }
    case 2: {
        const int16_t s = static_cast<int16_t>(v);
        return JIXCdrStream_serializeShort(stream_, &s);
    }
    case 4: {
        const int32_t l = static_cast<int32_t>(v);
        return JIXCdrStream_serializeLong(stream_, &l);
    }
    case 8:
        return JIXCdrStream_serializeLongLong(stream_, &v);
    default: {
        const uint8_t zeros[16] = {};
        return JIXCdrStream_serializeLongDouble(stream_, zeros);
    }
    }
}

int Sampler::primitive(const JIXCdrTypeCode *tc, uint32_t kind)
{
    switch (kind) {
    case JIX_CDR_TK_SHORT:
    case JIX_CDR_TK_USHORT:
        return value(2, 0);
    case JIX_CDR_TK_LONG:
    case JIX_CDR_TK_ULONG:
    case JIX_CDR_TK_FLOAT:
    case JIX_CDR_TK_WCHAR:
        return value(4, 0);
    case JIX_CDR_TK_ENUM: {
        int32_t ordinal = 0;
        return JIXCdrTypeCode_get_member_ordinal(tc, 0, &ordinal) &&
               value(4, ordinal);
    }
    case JIX_CDR_TK_DOUBLE:
    case JIX_CDR_TK_LONGLONG:
    case JIX_CDR_TK_ULONGLONG:
        return value(8, 0);
    case JIX_CDR_TK_LONGDOUBLE:
        return value(16, 0);
    case JIX_CDR_TK_BOOLEAN:
    case JIX_CDR_TK_CHAR:
    case JIX_CDR_TK_OCTET:
        return value(1, 0);
    case JIX_CDR_TK_STRING:
        return value(4, 1) && value(1, 0);
    case JIX_CDR_TK_WSTRING:
        return value(4, 1) && value(4, 0);
    default:
        return 2;
    }
}

int Sampler::sample(const JIXCdrTypeCode *tc, int depth)
{
    uint32_t kind;
    if (tc == nullptr || depth > JIX_CDR_TYPECODE_MAX_DEPTH * 4 ||
        !JIXCdrTypeCode_get_kindFunc(tc, &kind)) {
        return 0;
    }
    const int simple = primitive(tc, kind);
    if (simple != 2) return simple;
    switch (kind) {
    case JIX_CDR_TK_SEQUENCE:
        return value(4, 0);
    case JIX_CDR_TK_ARRAY:
        return sizeMode_ && arraySizes_ != nullptr ? arraySized(tc, depth)
                                                   : array(tc, depth);
    case JIX_CDR_TK_ALIAS:
        return sample(JIXCdrTypeCode_get_content_type(tc), depth + 1);
    case JIX_CDR_TK_STRUCT:
        return members(tc, depth);
    case JIX_CDR_TK_VALUE: {
        const JIXCdrTypeCode *base = JIXCdrTypeCode_get_concrete_base_type(tc);
        uint32_t baseKind = JIX_CDR_TK_NULL;
        if (base != nullptr) {
            if (!JIXCdrTypeCode_get_kindFunc(base, &baseKind)) return 0;
            if (baseKind != JIX_CDR_TK_NULL && !sample(base, depth + 1)) {
                return 0;
            }
        }
        return members(tc, depth);
    }
    case JIX_CDR_TK_UNION:
        return unionSample(tc, depth);
    default: /* null, sparse, kinds above 23 */
        return 0;
    }
}

int Sampler::array(const JIXCdrTypeCode *tc, int depth)
{
    uint32_t dimensions = 0;
    if (!JIXCdrTypeCode_get_array_dimension_count(tc, &dimensions)) return 0;
    uint64_t count = 1;
    for (uint32_t d = 0; d < dimensions; ++d) {
        uint32_t dimension = 0;
        if (!JIXCdrTypeCode_get_array_dimension(tc, d, &dimension)) return 0;
        if (dimension == 0) return 1; /* no element at all */
        count *= dimension;
        if (count > JIX_CDR_TYPECODE_MAX_ARRAY_ELEMENTS) return 0;
    }
    const JIXCdrTypeCode *element = JIXCdrTypeCode_get_content_type(tc);
    if (element == nullptr) return 0;
    uint64_t starts[9];
    for (uint64_t k = 0; k < count; ++k) {
        if (sizeMode_ && k < 9) {
            starts[k] = offset_;
            for (uint64_t j = 0; j < k; ++j) {
                if ((starts[j] & 7) != (offset_ & 7)) continue;
                /* Elements j..k-1 repeat from here on. */
                const uint64_t period = k - j;
                const uint64_t bytes = offset_ - starts[j];
                const uint64_t periods = (count - k) / period;
                if (bytes != 0 && periods > kMaxSampleSize / bytes) return 0;
                offset_ += periods * bytes;
                if (offset_ > kMaxSampleSize) return 0;
                k += periods * period;
                break;
            }
            if (k >= count) break;
        }
        const char *before = sizeMode_ ? nullptr : stream_->position;
        if (!sample(element, depth + 1)) return 0;
        if (!sizeMode_ && stream_->position == before) break;
    }
    return 1;
}

int Sampler::arraySized(const JIXCdrTypeCode *tc, int depth)
{
    const uint64_t phase = offset_ & 7;
    uint64_t bytes = 0;
    if (arraySizes_->find(tc, phase, &bytes)) return grow(1, bytes);
    const uint64_t start = offset_;
    if (!array(tc, depth)) return 0;
    arraySizes_->keep(tc, phase, offset_ - start);
    return 1;
}

int Sampler::header(const JIXCdrTypeCode *type, uint32_t id)
{
    uint32_t kind = JIX_CDR_TK_NULL;
    if (resolveAlias(type, &kind) == nullptr) return 0;
    return grow(4, JIXCdrTypeCode_memberRequireExtendedHeader(
                       kind, static_cast<int32_t>(id))
                       ? 12
                       : 4);
}

int Sampler::addFromZero(const JIXCdrTypeCode *tc, int depth)
{
    Sampler nested(0, nullptr, true, parameterized_, arraySizes_);
    if (!nested.sample(tc, depth + 1)) return 0;
    offset_ += nested.offset();
    return offset_ <= kMaxSampleSize;
}

int Sampler::members(const JIXCdrTypeCode *tc, int depth)
{
    uint32_t count = 0;
    uint32_t extensibility = JIX_CDR_FINAL_EXTENSIBILITY;
    if (!JIXCdrTypeCode_get_member_countFunc(tc, &count)) return 0;
    const bool parameterized = sizeMode_ && parameterized_;
    if (parameterized &&
        !JIXCdrTypeCode_get_extensibility_kind(tc, &extensibility)) {
        return 0;
    }
    const bool isMutable = extensibility == JIX_CDR_MUTABLE_EXTENSIBILITY;
    for (uint32_t i = 0; i < count; ++i) {
        const JIXCdrTypeCode *type = JIXCdrTypeCode_get_member_typeFunc(tc, i);
        if (type == nullptr) return 0;
        bool required = true;
        if (parameterized &&
            !JIXCdrTypeCode_is_member_required(tc, i, &required)) {
            return 0;
        }
        if (!parameterized || (!isMutable && required)) {
            if (!sample(type, depth + 1)) return 0;
            continue;
        }
        /* A parameter: header, then the member sized from the body start.
         * An optional member of a mutable type is counted present, so the
         * size is never below the encoded sample's. */
        uint32_t id = 0;
        if (!JIXCdrTypeCode_get_representation_id(tc, i, 0, &id) ||
            !header(type, id) || !addFromZero(type, depth)) {
            return 0;
        }
    }
    if (parameterized && isMutable) return grow(4, 4); /* list end */
    return 1;
}

int Sampler::unionSample(const JIXCdrTypeCode *tc, int depth)
{
    const JIXCdrTypeCode *memberType = nullptr;
    int32_t discriminator = 0;
    int32_t memberId = 0;
    uint32_t discriminatorKind = JIX_CDR_TK_NULL;
    if (!JIXCdrTypeCode_selectDefaultDiscriminator(tc, &memberType,
                                                   &discriminator, &memberId) ||
        memberType == nullptr ||
        resolveAlias(JIXCdrTypeCode_get_discriminator_type(tc),
                     &discriminatorKind) == nullptr) {
        return 0;
    }
    const int width = discriminatorWidth(discriminatorKind);
    if (width == 0) return 0;
    uint32_t extensibility = JIX_CDR_FINAL_EXTENSIBILITY;
    if (sizeMode_ && parameterized_) {
        if (!JIXCdrTypeCode_get_extensibility_kind(tc, &extensibility)) return 0;
    }
    if (extensibility != JIX_CDR_MUTABLE_EXTENSIBILITY) {
        return value(width, discriminator) && sample(memberType, depth + 1);
    }
    /* Mutable: discriminator parameter, member parameter, list end. */
    if (!grow(4, 4)) return 0;
    Sampler disc(0, nullptr, true, false);
    if (!disc.value(width, discriminator)) return 0;
    offset_ += disc.offset();
    return header(memberType, static_cast<uint32_t>(memberId)) &&
           addFromZero(memberType, depth) && grow(4, 4);
}

/* Labels of a union, sorted; freed on scope exit. */
struct SortedLabels {
    int32_t *values = nullptr;
    uint32_t count = 0;
    ~SortedLabels()
    {
        if (values != nullptr) JIXOsapiHeap_freeArray(values);
    }
    bool contains(int64_t v) const
    {
        return v >= INT32_MIN && v <= INT32_MAX &&
               std::binary_search(values, values + count,
                                  static_cast<int32_t>(v));
    }
};

int collectLabels(const JIXCdrTypeCode *tc, uint32_t members,
                  SortedLabels *labels)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < members; ++i) {
        uint32_t n = 0;
        if (!JIXCdrTypeCode_get_member_label_count(tc, i, &n)) return 0;
        total += n;
    }
    if (total > 0x3fffffffu) return 0;
    if (total == 0) return 1;
    if (JIXOsapiHeap_allocateArray(&labels->values, total, int32_t) ==
        nullptr) {
        return 0;
    }
    for (uint32_t i = 0; i < members; ++i) {
        uint32_t n = 0;
        if (!JIXCdrTypeCode_get_member_label_count(tc, i, &n)) return 0;
        for (uint32_t j = 0; j < n; ++j) {
            if (!JIXCdrTypeCode_get_member_label(
                    tc, i, j, &labels->values[labels->count++])) {
                return 0;
            }
        }
    }
    std::sort(labels->values, labels->values + labels->count);
    return 1;
}

}  // namespace

/* ========================================================================
 * Public operations */

int JIXCdrTypeCode_initSerializedSample(const JIXCdrTypeCode *tc,
                                        bool parameterized, uint32_t *size,
                                        JIXCdrStream *stream)
{
    /* Member loops below resume where the last access stopped. */
    JIXCdrTypeCodeMemberWalk walk;
    if (tc == nullptr || (size == nullptr && (stream == nullptr || parameterized))) {
        return 0;
    }
    ArraySizes arraySizes;
    Sampler sampler(size != nullptr ? *size : 0, stream, size != nullptr,
                    parameterized, &arraySizes);
    if (!sampler.sample(tc, 0)) return 0;
    if (size != nullptr) *size = static_cast<uint32_t>(sampler.offset());
    return 1;
}

int JIXCdrTypeCode_initPrimitiveSampleToDefault(const JIXCdrTypeCode *tc,
                                                uint32_t *size,
                                                JIXCdrStream *stream)
{
    uint32_t kind;
    if (tc == nullptr || (size == nullptr && stream == nullptr) ||
        !JIXCdrTypeCode_get_kindFunc(tc, &kind)) {
        return 0;
    }
    Sampler sampler(size != nullptr ? *size : 0, stream, size != nullptr,
                    false);
    if (sampler.primitive(tc, kind) != 1) return 0;
    if (size != nullptr) *size = static_cast<uint32_t>(sampler.offset());
    return 1;
}

int JIXCdrTypeCode_initDiscriminator(uint32_t discriminatorKind,
                                     uint32_t *size, JIXCdrStream *stream,
                                     int64_t value)
{
    const int width = discriminatorWidth(discriminatorKind);
    if (width == 0 || (size == nullptr && stream == nullptr)) return 0;
    Sampler sampler(size != nullptr ? *size : 0, stream, size != nullptr,
                    false);
    if (!sampler.value(width, value)) return 0;
    if (size != nullptr) *size = static_cast<uint32_t>(sampler.offset());
    return 1;
}

int JIXCdrTypeCode_selectDefaultDiscriminator(const JIXCdrTypeCode *tc,
                                              const JIXCdrTypeCode **memberType,
                                              int32_t *discriminator,
                                              int32_t *memberId)
{
    /* Member loops below resume where the last access stopped. */
    JIXCdrTypeCodeMemberWalk walk;
    uint32_t count = 0;
    int32_t defaultIndex = -1;
    uint32_t discriminatorKind = JIX_CDR_TK_NULL;
    if (tc == nullptr || !JIXCdrTypeCode_get_member_countFunc(tc, &count) ||
        !JIXCdrTypeCode_get_default_index(tc, &defaultIndex)) {
        return 0;
    }
    const JIXCdrTypeCode *discriminatorType = resolveAlias(
        JIXCdrTypeCode_get_discriminator_type(tc), &discriminatorKind);
    if (discriminatorType == nullptr) return 0;

    int64_t chosenIndex = -1;
    int64_t chosenValue = 0;
    if (defaultIndex != -1) {
        if (defaultIndex < 0 || static_cast<uint32_t>(defaultIndex) >= count) {
            return 0;
        }
        SortedLabels labels;
        if (!collectLabels(tc, count, &labels)) return 0;
        if (discriminatorKind == JIX_CDR_TK_ENUM) {
            uint32_t enumerators = 0;
            if (!JIXCdrTypeCode_get_member_countFunc(discriminatorType,
                                                     &enumerators)) {
                return 0;
            }
            for (uint32_t e = 0; e < enumerators; ++e) {
                int32_t ordinal = 0;
                if (!JIXCdrTypeCode_get_member_ordinal(discriminatorType, e,
                                                       &ordinal)) {
                    return 0;
                }
                if (!labels.contains(ordinal)) {
                    chosenIndex = defaultIndex;
                    chosenValue = ordinal;
                    break;
                }
            }
        } else {
            /* The first gap from 0 in the sorted labels. */
            int64_t candidate = 0;
            for (uint32_t k = 0; k < labels.count; ++k) {
                if (labels.values[k] < candidate) continue;
                if (labels.values[k] > candidate) break;
                ++candidate;
            }
            if (candidate <= discriminatorMaximum(discriminatorKind)) {
                chosenIndex = defaultIndex;
                chosenValue = candidate;
            }
        }
    }
    if (chosenIndex < 0) {
        /* The member holding the smallest label (the first among equals). */
        bool found = false;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t n = 0;
            if (!JIXCdrTypeCode_get_member_label_count(tc, i, &n)) return 0;
            for (uint32_t j = 0; j < n; ++j) {
                int32_t label = 0;
                if (!JIXCdrTypeCode_get_member_label(tc, i, j, &label)) {
                    return 0;
                }
                if (!found || label < chosenValue) {
                    found = true;
                    chosenValue = label;
                    chosenIndex = i;
                }
            }
        }
        if (!found) return 0;
    }
    const uint32_t index = static_cast<uint32_t>(chosenIndex);
    uint32_t id = 0;
    if (!JIXCdrTypeCode_get_representation_id(tc, index, 0, &id)) return 0;
    const JIXCdrTypeCode *type = JIXCdrTypeCode_get_member_typeFunc(tc, index);
    if (memberType != nullptr) *memberType = type;
    if (memberId != nullptr) *memberId = static_cast<int32_t>(id);
    *discriminator = static_cast<int32_t>(chosenValue);
    return 1;
}
