/* JIXCdrTypeCode validation: checks a serialized type code received from
 * outside before any accessor trusts it. Every part (nested type code, name,
 * member element, label array, representation) is read with the end of its
 * parent as its limit, so a declared length can never carry a later read out
 * of the part that holds it; nesting is bounded so the recursive accessors
 * terminate. */
#include "cdr/TypeCode.h"
#include "cdr/TypeCodeImpl.h"

#include <cstring>

using jix_typecode_detail::firstWord;
using jix_typecode_detail::isAggregateKind;
using jix_typecode_detail::isNamedKind;
using jix_typecode_detail::kindOfWord;


namespace {

/* The bits a serialized kind word may have set. */
constexpr uint32_t kSerializedKindWordBits = JIX_CDR_TK_FLAG_SERIALIZED |
                                             JIX_CDR_TK_FLAG_EXTENSIBILITY |
                                             0x7fu;

/* A bounded reader over the octets of one serialized type code; every read
 * names the end of the part (parent body, element, representation) it must
 * stay inside. Offsets count from the outermost kind word. Given flip (the
 * same octets, writable), it also reverses every multi-octet value it
 * passes, once read, which turns the type code into the other byte order. */
class Checker {
public:
    Checker(const uint8_t *base, bool swap, uint8_t *flip = nullptr)
            : base_(base), swap_(swap), flip_(flip)
    {
    }

    const char *reason() const { return reason_; }

    /* Checks the type code at the next 4-aligned offset, inside end. */
    bool typeCode(size_t end, int depth);

private:
    bool fail(const char *why)
    {
        if (reason_ == nullptr) reason_ = why;
        return false;
    }
    bool align(size_t a, size_t end)
    {
        const size_t p = (pos_ + a - 1) & ~(a - 1);
        if (p > end) return fail("value outside its parent");
        pos_ = p;
        return true;
    }
    bool take(uint64_t n, size_t end)
    {
        if (n > end - pos_) return fail("value outside its parent");
        pos_ += static_cast<size_t>(n);
        return true;
    }
    /* Passes over count 32-bit values (dimensions, labels). */
    bool takeWords(uint32_t count, size_t end)
    {
        const size_t first = pos_;
        if (!take(static_cast<uint64_t>(count) * 4, end)) return false;
        for (size_t p = first; flip_ != nullptr && p < pos_; p += 4) reverse(p, 4);
        return true;
    }
    void reverse(size_t at, size_t n)
    {
        for (size_t i = 0; i < n / 2; ++i) {
            const uint8_t octet = flip_[at + i];
            flip_[at + i] = flip_[at + n - 1 - i];
            flip_[at + n - 1 - i] = octet;
        }
    }
    template <typename T>
    bool read(T *value, size_t end)
    {
        if (!align(sizeof(T), end) || sizeof(T) > end - pos_) {
            return fail("value outside its parent");
        }
        if (swap_) {
            if constexpr (sizeof(T) == 1) {
                std::memcpy(value, base_ + pos_, 1);
            } else {
                jix_cdr_detail::copyReversed<sizeof(T)>(value, base_ + pos_);
            }
        } else {
            std::memcpy(value, base_ + pos_, sizeof(T));
        }
        if (flip_ != nullptr) reverse(pos_, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }
    bool name(size_t end);
    bool element(uint32_t kind, size_t end, int depth);

    const uint8_t *base_;
    bool swap_;
    uint8_t *flip_;
    size_t pos_ = 0;
    const char *reason_ = nullptr;
};

bool Checker::name(size_t end)
{
    uint32_t count = 0;
    if (!read(&count, end)) return false;
    if (count == 0 || count > end - pos_) {
        return fail(count == 0 ? "name without its NUL"
                               : "name outside its parent");
    }
    if (base_[pos_ + count - 1] != 0) return fail("name without its NUL");
    pos_ += count;
    return true;
}

bool Checker::typeCode(size_t end, int depth)
{
    if (depth > JIX_CDR_TYPECODE_MAX_DEPTH) return fail("nesting too deep");
    uint32_t word = 0;
    uint16_t bodyLength = 0;
    if (!read(&word, end)) return false;
    if ((word & JIX_CDR_TK_FLAG_SERIALIZED) == 0 || (word & 0x80) != 0) {
        return fail("kind word not of the serialized form");
    }
    /* A written kind word holds only bit 31, the kind (below 128) and the
     * extensibility bits; any other bit set means the octets are not a type
     * code, whatever the accessors would make of them. */
    if ((word & ~kSerializedKindWordBits) != 0) {
        return fail("kind word with undefined bits set");
    }
    if (!read(&bodyLength, end)) return false;
    if (bodyLength > end - pos_) return fail("length exceeds its parent");
    const size_t bodyEnd = pos_ + bodyLength;
    const uint32_t kind = kindOfWord(word);
    if (isNamedKind(kind) && !name(bodyEnd)) return false;
    uint32_t value32 = 0;
    uint16_t value16 = 0;
    uint8_t octet = 0;
    int32_t defaultIndex = -1;
    switch (kind) {
    case JIX_CDR_TK_STRING:
    case JIX_CDR_TK_WSTRING:
        if (!read(&value32, bodyEnd)) return false;
        break;
    case JIX_CDR_TK_SEQUENCE:
        if (!read(&value32, bodyEnd) || !typeCode(bodyEnd, depth + 1)) {
            return false;
        }
        break;
    case JIX_CDR_TK_ARRAY:
        if (!read(&value32, bodyEnd) || !takeWords(value32, bodyEnd) ||
            !typeCode(bodyEnd, depth + 1)) {
            return false;
        }
        break;
    case JIX_CDR_TK_ALIAS:
        if (!read(&octet, bodyEnd) || !typeCode(bodyEnd, depth + 1)) {
            return false;
        }
        break;
    case JIX_CDR_TK_UNION:
        if (!read(&defaultIndex, bodyEnd) || !typeCode(bodyEnd, depth + 1)) {
            return false;
        }
        break;
    case JIX_CDR_TK_VALUE:
    case JIX_CDR_TK_SPARSE:
        if (!read(&value16, bodyEnd) || !typeCode(bodyEnd, depth + 1)) {
            return false;
        }
        break;
    default:
        break;
    }
    if (isAggregateKind(kind)) {
        uint32_t count = 0;
        if (!read(&count, bodyEnd)) return false;
        if (kind == JIX_CDR_TK_UNION &&
            (defaultIndex < -1 ||
             (defaultIndex >= 0 &&
              static_cast<uint32_t>(defaultIndex) >= count))) {
            return fail("default index not below the member count");
        }
        /* Each element takes at least its 2-octet length, so the loop ends
         * at the body's end. */
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t length = 0;
            if (!read(&length, bodyEnd)) return false;
            if (length > bodyEnd - pos_) {
                return fail("length exceeds its parent");
            }
            const size_t elementEnd = pos_ + length;
            if (!element(kind, elementEnd, depth)) return false;
            pos_ = elementEnd;
        }
    }
    pos_ = bodyEnd;
    return true;
}

bool Checker::element(uint32_t kind, size_t end, int depth)
{
    if (!name(end)) return false;
    uint8_t octet = 0;
    int16_t value16 = 0;
    uint32_t count = 0;
    int32_t value32 = 0;
    switch (kind) {
    case JIX_CDR_TK_STRUCT:
    case JIX_CDR_TK_VALUE:
        if (!read(&octet, end) || !read(&value16, end) ||
            !read(&octet, end)) {
            return false;
        }
        if (kind == JIX_CDR_TK_VALUE && !read(&value16, end)) return false;
        return typeCode(end, depth + 1);
    case JIX_CDR_TK_UNION:
        return read(&octet, end) && read(&count, end) && takeWords(count, end) &&
               typeCode(end, depth + 1);
    case JIX_CDR_TK_ENUM:
        return read(&value32, end);
    default: { /* sparse */
        uint16_t representations = 0;
        if (!read(&octet, end) || !read(&value16, end) ||
            !read(&representations, end)) {
            return false;
        }
        for (uint16_t r = 0; r < representations; ++r) {
            uint16_t length = 0;
            uint16_t id = 0;
            if (!read(&length, end)) return false;
            if (length > end - pos_) return fail("length exceeds its parent");
            const size_t repEnd = pos_ + length;
            if (!read(&id, repEnd) || !read(&octet, repEnd) ||
                !read(&value16, repEnd) || !typeCode(repEnd, depth + 1)) {
                return false;
            }
            pos_ = repEnd;
        }
        return true;
    }
    }
}

}  // namespace

int JIXCdrTypeCode_validate(const JIXCdrTypeCode *tc, int32_t length,
                            const char **reason)
{
    const char *why = nullptr;
    if (tc == nullptr || length < 6) {
        why = "type code cut short";
    } else if (!JIXCdrTypeCode_isSerialized(tc)) {
        why = "kind word not of the serialized form";
    } else {
        const bool swap = (firstWord(tc) & JIX_CDR_TK_FLAG_SERIALIZED) == 0;
        Checker checker(reinterpret_cast<const uint8_t *>(tc), swap);
        if (!checker.typeCode(static_cast<size_t>(length), 1)) {
            why = checker.reason();
        }
    }
    if (why != nullptr) {
        if (reason != nullptr) *reason = why;
        return 0;
    }
    return 1;
}

int JIXCdrTypeCode_reverseStoredOrderI(void *octets, int32_t length)
{
    const JIXCdrTypeCode *tc = static_cast<const JIXCdrTypeCode *>(octets);
    if (!JIXCdrTypeCode_validate(tc, length, nullptr)) return 0;
    const bool swap = (firstWord(tc) & JIX_CDR_TK_FLAG_SERIALIZED) == 0;
    uint8_t *bytes = static_cast<uint8_t *>(octets);
    Checker flipper(bytes, swap, bytes);
    return flipper.typeCode(static_cast<size_t>(length), 1) ? 1 : 0;
}
