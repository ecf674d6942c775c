/* JIXCdrTypeObjectPlugin: encoding, decoding, skipping and serialized sizes
 * of the TypeObject records.
 *
 * Design notes.
 * Every record has one codec: a struct with static write, read, size,
 * maxSize and minSize. read(stream, record) decodes; read(stream, nullptr)
 * skips, so decoding and skipping walk the same bytes by the same code and
 * stop at the same place (names differ only where the format says so: a
 * name of length 0 decodes as empty but does not skip).
 * Codecs are built from four shapes:
 *   1. scalars, names, the two plain unions (written by hand);
 *   2. SeqC<Family, ElementCodec>: a sequence through the stream's sequence
 *      operations with the element codec as callback;
 *   3. FinalC<Record, Fld...>: the fields in order, each through its codec;
 *   4. MutableC<Record, Base, Mem...>: a parameter list; the base codec
 *      writes its members into the same list without a list end
 *      (omitListEnd), and reading runs one pass per base level over the
 *      whole list, each pass taking its own ids and passing over the rest.
 * The library element (a mutable union) is written by hand.
 * Invariants:
 *   1. Every parameter body is read inside a stream narrowed to it, and
 *      the body must lie inside the enclosing body (the parameter reader
 *      refuses one that passes its end), so no read escapes it.
 *   2. A library element decodes or skips only when it holds its
 *      discriminator and exactly one arm, the one the discriminator names;
 *      an element list with no bytes at all is left as it was.
 *   3. Type libraries nest at most JIX_CDR_TYPE_OBJECT_MAX_LIBRARY_DEPTH
 *      deep in every walk (thread-local depth counter), so a hostile
 *      stream cannot exhaust the stack.
 * Sizes are accumulated in 64 bits and saturate at 0xFFFFFFFF. */
#include "cdr/TypeObjectPlugin.h"

#include "cdr/CdrParameter.h"
#include "cdr/CdrPrimitive.h"
#include "cdr/CdrSize.h"
#include "cdr/TypeObjectPluginImpl.h"

#include <cstring>
#include <type_traits>

using namespace jix_cdr_typeobject_plugin;

namespace jix_cdr_typeobject_plugin {

thread_local int tg_libraryDepth = 0;

}  // namespace jix_cdr_typeobject_plugin

namespace {

/* ------------------------------------------------------------------------
 * Size arithmetic */

constexpr uint64_t kSizeCap = uint64_t{1} << 40;

/* A running offset in 64 bits; sizes that do not fit saturate. */
struct Meter {
    uint64_t offset;
    uint64_t start;
    explicit Meter(uint32_t alignment) : offset(alignment), start(alignment) {}
    void align(uint32_t n) { offset = (offset + n - 1) & ~uint64_t{n - 1}; }
    void add(uint64_t n)
    {
        offset += n;
        if (offset > kSizeCap) offset = kSizeCap;
    }
    /* adds a child's size; an unbounded child makes the whole unbounded */
    void addChild(uint32_t n) { add(n == JIX_CDR_SIZE_UNBOUNDED ? kSizeCap : n); }
    /* the offset for a child (modulo 2^32 keeps every alignment) */
    uint32_t cur() const { return static_cast<uint32_t>(offset); }
    uint32_t result() const
    {
        const uint64_t n = offset - start;
        return n >= JIX_CDR_SIZE_UNBOUNDED ? JIX_CDR_SIZE_UNBOUNDED : static_cast<uint32_t>(n);
    }
};

uint32_t padded(uint32_t c, uint32_t n, uint32_t bytes)
{
    Meter m(c);
    m.align(n);
    m.add(bytes);
    return m.result();
}

/* The three kinds of size. */
constexpr int kValue = 0;
constexpr int kMax = 1;
constexpr int kMin = 2;

template <int MODE, class C>
uint32_t measure(uint32_t c, const typename C::T *v)
{
    if constexpr (MODE == kValue) {
        return C::size(c, *v);
    } else if constexpr (MODE == kMax) {
        return C::maxSize(c);
    } else {
        return C::minSize(c);
    }
}

/* ------------------------------------------------------------------------
 * Record initialization without memory (decoding allocates nothing). */

#define INIT_NO_MEMORY(R) \
    [[maybe_unused]] bool initEx(R *v) { return R##_initialize_ex(v, JIX_CDR_FALSE, JIX_CDR_FALSE) != 0; }
JIX_CDR_TYPE_OBJECT_RECORDS(INIT_NO_MEMORY)
#undef INIT_NO_MEMORY

/* ------------------------------------------------------------------------
 * Scalars and names */

template <typename V, int N>
struct ScalarC {
    using T = V;
    static bool write(JIXCdrStream *s, const T &v) { return jix_cdr_detail::serialize<N>(s, &v); }
    static bool read(JIXCdrStream *s, T *v)
    {
        T value{};
        if (!jix_cdr_detail::deserialize<N>(s, &value)) return false;
        if (v != nullptr) *v = value;
        return true;
    }
    static uint32_t size(uint32_t c, const T &) { return padded(c, N, N); }
    static uint32_t maxSize(uint32_t c) { return padded(c, N, N); }
    static uint32_t minSize(uint32_t c) { return padded(c, N, N); }
};
using Int16C = ScalarC<int16_t, 2>;
using Flag16C = ScalarC<uint16_t, 2>;
using U32C = ScalarC<uint32_t, 4>;
using I32C = ScalarC<int32_t, 4>;
using BoolC = ScalarC<uint8_t, 1>;

/* The library element kind: 32 bits in memory, 16 on the wire, 14 to 24. */
struct ElemKindC {
    using T = JIXCdrTypeObjectTypeLibraryElementKind;
    static bool write(JIXCdrStream *s, const T &v)
    {
        const uint16_t wire = static_cast<uint16_t>(v);
        return JIXCdrStream_serializeUnsignedShort(s, &wire) != 0;
    }
    static bool read(JIXCdrStream *s, T *v)
    {
        uint16_t wire = 0;
        if (!JIXCdrStream_deserializeUnsignedShort(s, &wire)) return false;
        if (!JIXCdrTypeObjectTypeLibraryElement_isCaseHandled(wire)) return false;
        if (v != nullptr) *v = wire;
        return true;
    }
    static uint32_t size(uint32_t c, const T &) { return padded(c, 2, 2); }
    static uint32_t maxSize(uint32_t c) { return padded(c, 2, 2); }
    static uint32_t minSize(uint32_t c) { return padded(c, 2, 2); }
};

}  // namespace

namespace jix_cdr_typeobject_plugin {

bool NameC::write(JIXCdrStream *s, const T &v)
{
    return JIXCdrStream_serializeString(s, v, JIX_CDR_TYPE_OBJECT_NAME_MAX_OCTETS) != 0;
}

bool NameC::read(JIXCdrStream *s, T *v)
{
    if (v == nullptr) return JIXCdrStream_skipString(s, JIX_CDR_TYPE_OBJECT_NAME_MAX_OCTETS) != 0;
    /* a record without name storage is refused (the reader never allocates);
     * the stream's reader stores the terminator whatever the sender sent */
    return JIXCdrStream_deserializeString(s, *v, JIX_CDR_TYPE_OBJECT_NAME_MAX_OCTETS) != 0;
}

uint32_t NameC::size(uint32_t c, const T &v)
{
    const uint32_t n = v == nullptr ? 0 : static_cast<uint32_t>(strlen(v)) + 1;
    return padded(c, 4, 4 + uint64_t{n} > JIX_CDR_SIZE_UNBOUNDED ? JIX_CDR_SIZE_UNBOUNDED : 4 + n);
}

uint32_t NameC::maxSize(uint32_t c) { return padded(c, 4, 4 + JIX_CDR_TYPE_OBJECT_NAME_MAX_OCTETS); }
uint32_t NameC::minSize(uint32_t c) { return padded(c, 4, 5); }

/* ------------------------------------------------------------------------
 * The plain unions */

bool TypeIdC::write(JIXCdrStream *s, const T &v)
{
    if (!Int16C::write(s, v._d)) return false;
    if (JIXCdrTypeObjectTypeKind_isPrimitive(v._d)) return Int16C::write(s, v._u.primitive_type_id);
    return JIXCdrStream_serializeUnsignedLongLong(s, &v._u.constructed_type_id) != 0;
}

bool TypeIdC::read(JIXCdrStream *s, T *v)
{
    JIXCdrTypeObjectTypeKind kind = 0;
    if (!Int16C::read(s, &kind)) return false;
    if (v != nullptr) v->_d = kind;
    if (JIXCdrTypeObjectTypeKind_isPrimitive(kind)) {
        return Int16C::read(s, v != nullptr ? &v->_u.primitive_type_id : nullptr);
    }
    uint64_t id = 0;
    if (!JIXCdrStream_deserializeUnsignedLongLong(s, &id)) return false;
    if (v != nullptr) v->_u.constructed_type_id = id;
    return true;
}

uint32_t TypeIdC::size(uint32_t c, const T &v)
{
    Meter m(c);
    m.align(2);
    m.add(2);
    if (JIXCdrTypeObjectTypeKind_isPrimitive(v._d)) {
        m.align(2);
        m.add(2);
    } else {
        m.align(8);
        m.add(8);
    }
    return m.result();
}

uint32_t TypeIdC::maxSize(uint32_t c)
{
    JIXCdrTypeObjectTypeId id{};
    id._d = JIX_CDR_TYPE_OBJECT_STRUCTURE_TYPE;
    return size(c, id); /* the constructed arm is never smaller */
}

uint32_t TypeIdC::minSize(uint32_t c)
{
    JIXCdrTypeObjectTypeId id{};
    id._d = JIX_CDR_TYPE_OBJECT_BOOLEAN_TYPE;
    return size(c, id);
}

namespace {

/* Octets and alignment of the scalar arm of an annotation value kind; 0
 * octets for the string arm and for kinds without an arm. */
struct ValueArm {
    int bytes;
    int alignment;
};

ValueArm valueArm(JIXCdrTypeObjectTypeKind kind)
{
    switch (kind) {
    case 1: case 2: case 12: return {1, 1};
    case 3: case 4: return {2, 2};
    case 5: case 6: case 9: case 13: case 14: return {4, 4};
    case 7: case 8: case 10: return {8, 8};
    case 11: return {16, 8};
    default: return {0, 0};
    }
}

const uint32_t kEmptyWide[1] = {0};

}  // namespace

bool AnnotationMemberValueC::write(JIXCdrStream *s, const T &v)
{
    if (!Int16C::write(s, v._d)) return false;
    const auto &u = v._u;
    switch (valueArm(v._d).bytes) {
    case 1: return JIXCdrStream_serializeOctet(s, &u.byte_value) != 0;
    case 2: return JIXCdrStream_serializeUnsignedShort(s, &u.uint_16_value) != 0;
    case 4: return JIXCdrStream_serializeUnsignedLong(s, &u.uint_32_value) != 0;
    case 8: return JIXCdrStream_serializeUnsignedLongLong(s, &u.uint_64_value) != 0;
    case 16: return JIXCdrStream_serializeLongDouble(s, &u.float_128_value) != 0;
    default: break;
    }
    if (v._d != JIX_CDR_TYPE_OBJECT_STRING_TYPE) return true;
    /* an absent string travels as the empty string, as it is measured */
    return JIXCdrStream_serializeWstring(
               s, u.string_value != nullptr ? u.string_value : kEmptyWide,
               JIX_CDR_TYPE_OBJECT_STRING_VALUE_MAX_LENGTH + 1) != 0;
}

bool AnnotationMemberValueC::read(JIXCdrStream *s, T *v)
{
    JIXCdrTypeObjectTypeKind kind = 0;
    if (!Int16C::read(s, &kind)) return false;
    if (v != nullptr) v->_d = kind;
    T scratch{};
    auto &u = v != nullptr ? v->_u : scratch._u;
    switch (valueArm(kind).bytes) {
    case 1: return JIXCdrStream_deserializeOctet(s, &u.byte_value) != 0;
    case 2: return JIXCdrStream_deserializeUnsignedShort(s, &u.uint_16_value) != 0;
    case 4: return JIXCdrStream_deserializeUnsignedLong(s, &u.uint_32_value) != 0;
    case 8: return JIXCdrStream_deserializeUnsignedLongLong(s, &u.uint_64_value) != 0;
    case 16: return JIXCdrStream_deserializeLongDouble(s, &u.float_128_value) != 0;
    default: break;
    }
    if (kind != JIX_CDR_TYPE_OBJECT_STRING_TYPE) return true;
    if (v == nullptr) return JIXCdrStream_skipWstring(s, 0) != 0;
    /* no storage for the text: refused, never written through none */
    if (u.string_value == nullptr) return false;
    return JIXCdrStream_deserializeWstring(s, u.string_value,
                                           JIX_CDR_TYPE_OBJECT_STRING_VALUE_MAX_LENGTH + 1) != 0;
}

uint32_t AnnotationMemberValueC::size(uint32_t c, const T &v)
{
    Meter m(c);
    m.align(2);
    m.add(2);
    const ValueArm arm = valueArm(v._d);
    if (arm.bytes > 0) {
        m.align(static_cast<uint32_t>(arm.alignment));
        m.add(static_cast<uint32_t>(arm.bytes));
    } else if (v._d == JIX_CDR_TYPE_OBJECT_STRING_TYPE) {
        const uint64_t characters =
            v._u.string_value != nullptr ? JIXCdrType_getWstringLength(v._u.string_value) : 0;
        m.align(4);
        m.add(4 + 4 * (characters + 1));
    }
    return m.result();
}

uint32_t AnnotationMemberValueC::maxSize(uint32_t c)
{
    Meter m(c);
    m.align(2);
    m.add(2);
    m.align(4);
    m.add(4 + 4 * (JIX_CDR_TYPE_OBJECT_STRING_VALUE_MAX_LENGTH + 1));
    return m.result();
}

uint32_t AnnotationMemberValueC::minSize(uint32_t c)
{
    Meter m(c);
    m.align(2);
    m.add(3);
    return m.result();
}

}  // namespace jix_cdr_typeobject_plugin

namespace {

/* ------------------------------------------------------------------------
 * Sequences */

template <class F, class EC>
struct SeqC {
    using T = F;
    using E = typename EC::T;
    using O = typename JIXCdrTypeObjectSequenceOpsOf<F>::type;

    static int elementWrite(void *, const void *e, JIXCdrStream *s, int, uint16_t, int, void *)
    {
        return EC::write(s, *static_cast<const E *>(e)) ? 1 : 0;
    }
    static int elementRead(void *, void *e, JIXCdrStream *s, int, int, void *)
    {
        return EC::read(s, static_cast<E *>(e)) ? 1 : 0;
    }
    static int elementSkip(void *, JIXCdrStream *s, int, int, void *)
    {
        return EC::read(s, nullptr) ? 1 : 0;
    }
    static uint32_t elementSize(void *, int, uint16_t, uint32_t c, const void *e)
    {
        return EC::size(c, *static_cast<const E *>(e));
    }
    static uint32_t elementMax(void *, int, uint16_t, uint32_t c) { return EC::maxSize(c); }

    /* A sequence whose marker is not set counts as empty (it is only read). */
    static int32_t lengthOf(const F &v)
    {
        return v._sequence_init == JIX_CDR_TYPE_OBJECT_SEQUENCE_MAGIC_NUMBER ? v._length : 0;
    }

    static bool write(JIXCdrStream *s, const F &v)
    {
        const int32_t n = lengthOf(v);
        if (n > 0 && v._contiguous_buffer == nullptr && v._discontiguous_buffer != nullptr) {
            return JIXCdrStream_serializeNonPrimitivePointerSequence(
                       s, reinterpret_cast<const void *const *>(v._discontiguous_buffer),
                       static_cast<uint32_t>(n), JIX_CDR_TYPE_OBJECT_SEQUENCE_MAX_LENGTH,
                       elementWrite, 0, s->encapsulationId, 1, nullptr, nullptr) != 0;
        }
        if (n > 0 && v._contiguous_buffer == nullptr) return false;
        return JIXCdrStream_serializeNonPrimitiveSequence(
                   s, v._contiguous_buffer, static_cast<uint32_t>(n),
                   JIX_CDR_TYPE_OBJECT_SEQUENCE_MAX_LENGTH, sizeof(E), elementWrite, 0,
                   s->encapsulationId, 1, nullptr, nullptr) != 0;
    }

    static bool read(JIXCdrStream *s, F *v)
    {
        uint32_t n = 0;
        if (v == nullptr) {
            return JIXCdrStream_skipNonPrimitiveSequence(s, &n, 0, elementSkip, 0, 1, nullptr,
                                                         nullptr) != 0;
        }
        const int32_t maximum = O::get_maximum(v);
        E *contiguous = O::get_contiguous_bufferI(v);
        E **pointers = O::get_discontiguous_bufferI(v);
        int ok;
        if (contiguous == nullptr && pointers != nullptr) {
            ok = JIXCdrStream_deserializeNonPrimitivePointerSequence(
                s, reinterpret_cast<void *const *>(pointers), &n,
                static_cast<uint32_t>(maximum), elementRead, 0, 1, nullptr, nullptr);
        } else {
            ok = JIXCdrStream_deserializeNonPrimitiveSequence(
                s, contiguous, &n, static_cast<uint32_t>(maximum), sizeof(E), elementRead, 0, 1,
                nullptr, nullptr);
        }
        return ok != 0 && O::set_length(v, static_cast<int32_t>(n)) != 0;
    }

    static uint32_t size(uint32_t c, const F &v)
    {
        const int32_t n = lengthOf(v);
        if (n > 0 && v._contiguous_buffer == nullptr && v._discontiguous_buffer != nullptr) {
            for (int32_t i = 0; i < n; ++i) {
                if (v._discontiguous_buffer[i] == nullptr) return JIX_CDR_SIZE_UNBOUNDED;
            }
            return JIXCdrStream_getNonPrimitivePointerSequenceSerializedSize(
                c, static_cast<uint32_t>(n), 0, elementSize, 0, 0,
                reinterpret_cast<const void *const *>(v._discontiguous_buffer), nullptr);
        }
        return JIXCdrStream_getNonPrimitiveSequenceSerializedSize(
            c, v._contiguous_buffer != nullptr ? static_cast<uint32_t>(n) : 0, sizeof(E),
            elementSize, 0, 0, v._contiguous_buffer, nullptr);
    }
    static uint32_t maxSize(uint32_t c)
    {
        return JIXCdrType_getNonPrimitiveSequenceMaxSizeSerialized(
            c, JIX_CDR_TYPE_OBJECT_SEQUENCE_MAX_LENGTH, elementMax, 0, 0, nullptr);
    }
    static uint32_t minSize(uint32_t c) { return padded(c, 4, 4); }
};

/* ------------------------------------------------------------------------
 * Final records */

/* One field: its codec and the member it lives in. */
template <class C, auto M>
struct Fld {
    using Codec = C;
    static constexpr auto member = M;
};

template <class R, class... Fs>
struct FinalC {
    using T = R;
    static bool write(JIXCdrStream *s, const T &v)
    {
        return (Fs::Codec::write(s, v.*Fs::member) && ...);
    }
    /* A field that fails with no byte left ends the record, complete. */
    template <class F>
    static bool readField(JIXCdrStream *s, T *v)
    {
        if (F::Codec::read(s, v != nullptr ? &(v->*F::member) : nullptr)) return true;
        return JIXCdrStream_getRemainder(s) <= 0;
    }
    static bool read(JIXCdrStream *s, T *v)
    {
        if (v != nullptr && !initEx(v)) return false;
        return (readField<Fs>(s, v) && ...);
    }
    template <int MODE>
    static uint32_t meter(uint32_t c, const T *v)
    {
        Meter m(c);
        (m.addChild(measure<MODE, typename Fs::Codec>(
             m.cur(), MODE == kValue ? &(v->*Fs::member) : nullptr)),
         ...);
        return m.result();
    }
    static uint32_t size(uint32_t c, const T &v) { return meter<kValue>(c, &v); }
    static uint32_t maxSize(uint32_t c) { return meter<kMax>(c, nullptr); }
    static uint32_t minSize(uint32_t c) { return meter<kMin>(c, nullptr); }
};

/* ------------------------------------------------------------------------
 * Mutable records */

/* One member of a parameter list: id and header form. */
template <class C, auto M, uint32_t ID, bool SHORT = false>
struct Mem : Fld<C, M> {
    static constexpr uint32_t id = ID;
    static constexpr bool shortHeader = SHORT;
};

struct NoBase {};

/* Opens a list on stream: chooses the header form when nothing chose it,
 * and tells whether this level writes the list end (noted 0). */
int openList(JIXCdrStream *s)
{
    if (!s->parameterHeaderChosen) {
        s->parameterHeaderChosen = 1;
        s->useExtendedParameterId = 1;
        return 0;
    }
    return s->omitListEnd;
}

bool closeList(JIXCdrStream *s, int noted)
{
    if (noted == 0 &&
        JIXCdrStream_serializeParameterHeader(s, nullptr, 0, JIX_CDR_PID_LIST_END, 1) == nullptr) {
        return false;
    }
    s->omitListEnd = noted;
    return true;
}

/* Writes one parameter whose body write() fills. */
template <class Body>
bool writeParameter(JIXCdrStream *s, uint32_t id, bool shortHeader, Body body)
{
    const int extended = !shortHeader && s->useExtendedParameterId;
    JIXCdrStreamState state;
    char *lengthPosition = JIXCdrStream_serializeParameterHeader(s, &state, extended, id, 0);
    if (lengthPosition == nullptr || !body()) return false;
    return JIXCdrStream_serializeParameterLength(s, &state, extended, lengthPosition) != 0;
}

/* Walks one parameter list, calling take(id) for every parameter that is
 * not a list end or a pad: take returns 1 decoded, 0 failed, -1 unknown.
 * Returns: false on a header that cannot be read, a failed member or an
 * unknown must-understand member. */
template <class Take>
bool walkList(JIXCdrStream *s, Take take)
{
    while (JIXCdrStream_getRemainder(s) > 0) {
        JIXCdrStreamState state;
        uint32_t id = 0;
        uint32_t length = 0;
        int extended = 0;
        int mustUnderstand = 0;
        if (!JIXCdrStream_deserializeParameterHeader(s, &state, &id, &length, &extended,
                                                     &mustUnderstand)) {
            return false;
        }
        if (!extended && id == JIX_CDR_PID_LIST_END) {
            return JIXCdrStream_moveToNextParameterHeader(s, &state, length) != 0;
        }
        if (extended || id != JIX_CDR_PID_IGNORE) {
            const int taken = take(id);
            if (taken == 0 || (taken < 0 && mustUnderstand)) return false;
        }
        if (!JIXCdrStream_moveToNextParameterHeader(s, &state, length)) return false;
    }
    return true;
}

/* Runs pass over the list that starts at the position, then puts the
 * stream back where the list starts (the base pass of a derived record). */
template <class Pass>
bool rewindingPass(JIXCdrStream *s, Pass pass)
{
    char *const position = s->position;
    char *const buffer = s->buffer;
    char *const origin = s->alignmentOrigin;
    const int32_t length = s->bufferLength;
    s->buffer = position;
    s->alignmentOrigin = position;
    s->bufferLength = length - static_cast<int32_t>(position - buffer);
    const bool ok = pass();
    s->buffer = buffer;
    s->alignmentOrigin = origin;
    s->bufferLength = length;
    s->position = position;
    return ok;
}

template <class R, class Base, class... Ms>
struct MutableC {
    using T = R;
    static constexpr bool hasBase = !std::is_same<Base, NoBase>::value;

    static bool write(JIXCdrStream *s, const T &v)
    {
        const int noted = openList(s);
        if constexpr (hasBase) {
            s->omitListEnd = 1;
            if (!Base::write(s, v)) return false;
        }
        s->omitListEnd = 0;
        if (!(writeParameter(s, Ms::id, Ms::shortHeader,
                             [&] { return Ms::Codec::write(s, v.*Ms::member); }) &&
              ...)) {
            return false;
        }
        return closeList(s, noted);
    }

    static int take(JIXCdrStream *s, T *v, uint32_t id)
    {
        int taken = -1;
        ((taken < 0 && id == Ms::id
              ? (taken = Ms::Codec::read(s, v != nullptr ? &(v->*Ms::member) : nullptr) ? 1 : 0)
              : 0),
         ...);
        return taken;
    }

    static bool read(JIXCdrStream *s, T *v)
    {
        if (v != nullptr && !initEx(v)) return false;
        if constexpr (hasBase) {
            if (!rewindingPass(s, [&] { return Base::read(s, v); })) return false;
        }
        return walkList(s, [&](uint32_t id) { return take(s, v, id); });
    }

    template <int MODE>
    static uint32_t meter(uint32_t c, const T *v)
    {
        Meter m(c);
        if constexpr (hasBase) m.addChild(measure<MODE, Base>(m.cur(), v));
        ((m.align(4), m.add(MODE == kMax || !Ms::shortHeader ? 12 : 4),
          m.addChild(measure<MODE, typename Ms::Codec>(
              0, MODE == kValue ? &(v->*Ms::member) : nullptr))),
         ...);
        m.align(4);
        m.add(MODE == kMax ? 12 : 4);
        return m.result();
    }
    static uint32_t size(uint32_t c, const T &v) { return meter<kValue>(c, &v); }
    static uint32_t maxSize(uint32_t c) { return meter<kMax>(c, nullptr); }
    static uint32_t minSize(uint32_t c) { return meter<kMin>(c, nullptr); }
};

}  // namespace

/* ------------------------------------------------------------------------
 * The records */

namespace jix_cdr_typeobject_plugin {

/* A library reference: the library it points to, encoded in place. */
struct LibRefC {
    using T = JIXCdrTypeObjectTypeLibrary *;
    static bool write(JIXCdrStream *s, const T &v) { return v != nullptr && TypeLibraryC::write(s, *v); }
    static bool read(JIXCdrStream *s, T *v)
    {
        if (v == nullptr) return TypeLibraryC::read(s, nullptr);
        return *v != nullptr && TypeLibraryC::read(s, *v);
    }
    static uint32_t size(uint32_t c, const T &v)
    {
        return v != nullptr ? TypeLibraryC::size(c, *v) : TypeLibraryC::minSize(c);
    }
    static uint32_t maxSize(uint32_t) { return JIX_CDR_SIZE_UNBOUNDED; }
    static uint32_t minSize(uint32_t c) { return TypeLibraryC::minSize(c); }
};

}  // namespace jix_cdr_typeobject_plugin

namespace {

#define TO(R) JIXCdrTypeObject##R
#define F_(C, R, M) Fld<C, &TO(R)::M>
#define M_(C, R, M, ID) Mem<C, &TO(R)::M, ID>

using AnnotationUsageMemberC =
    FinalC<TO(AnnotationUsageMember), F_(U32C, AnnotationUsageMember, member_id),
           F_(AnnotationMemberValueC, AnnotationUsageMember, value)>;
using AnnotationUsageMemberSeqC = SeqC<TO(AnnotationUsageMemberSeq), AnnotationUsageMemberC>;
using AnnotationUsageC =
    FinalC<TO(AnnotationUsage), F_(TypeIdC, AnnotationUsage, type_id),
           F_(AnnotationUsageMemberSeqC, AnnotationUsage, member)>;
using AnnotationUsageSeqC = SeqC<TO(AnnotationUsageSeq), AnnotationUsageC>;
using TypePropertyC = FinalC<TO(TypeProperty), F_(Flag16C, TypeProperty, flag),
                             F_(TypeIdC, TypeProperty, type_id), F_(NameC, TypeProperty, name)>;
using MemberPropertyC =
    FinalC<TO(MemberProperty), F_(Flag16C, MemberProperty, flag),
           F_(U32C, MemberProperty, member_id), F_(TypeIdC, MemberProperty, type_id),
           F_(NameC, MemberProperty, name)>;
using EnumeratedConstantC =
    FinalC<TO(EnumeratedConstant), F_(I32C, EnumeratedConstant, value),
           F_(NameC, EnumeratedConstant, name)>;
using BitC = FinalC<TO(Bit), F_(I32C, Bit, index), F_(NameC, Bit, name)>;
using EnumeratedConstantSeqC = SeqC<TO(EnumeratedConstantSeq), EnumeratedConstantC>;
using BitSeqC = SeqC<TO(BitSeq), BitC>;
using LongSeqC = SeqC<TO(LongSeq), I32C>;
using BoundSeqC = SeqC<TO(BoundSeq), U32C>;
using ModuleC = FinalC<TO(Module), F_(NameC, Module, name), F_(LibRefC, Module, library)>;

using TypeC = MutableC<TO(Type), NoBase, M_(TypePropertyC, Type, property, 0),
                       M_(AnnotationUsageSeqC, Type, annotation, 1)>;
using MemberC = MutableC<TO(Member), NoBase, M_(MemberPropertyC, Member, property, 0),
                         M_(AnnotationUsageSeqC, Member, annotation, 1)>;
using MemberSeqC = SeqC<TO(MemberSeq), MemberC>;
using AnnotationMemberC =
    MutableC<TO(AnnotationMember), MemberC,
             M_(AnnotationMemberValueC, AnnotationMember, default_value, 100)>;
using UnionMemberC =
    MutableC<TO(UnionMember), MemberC, M_(LongSeqC, UnionMember, label, 100)>;
using AnnotationMemberSeqC = SeqC<TO(AnnotationMemberSeq), AnnotationMemberC>;
using UnionMemberSeqC = SeqC<TO(UnionMemberSeq), UnionMemberC>;
using EnumerationTypeC =
    MutableC<TO(EnumerationType), TypeC, M_(U32C, EnumerationType, bit_bound, 100),
             M_(EnumeratedConstantSeqC, EnumerationType, constant, 101)>;
using BitSetTypeC = MutableC<TO(BitSetType), TypeC, M_(U32C, BitSetType, bit_bound, 100),
                             M_(BitSeqC, BitSetType, bit, 101)>;
using AliasTypeC = MutableC<TO(AliasType), TypeC, M_(TypeIdC, AliasType, base_type, 100)>;
using AnnotationTypeC =
    MutableC<TO(AnnotationType), TypeC, M_(TypeIdC, AnnotationType, base_type, 100),
             M_(AnnotationMemberSeqC, AnnotationType, member, 101)>;
using StructureTypeC =
    MutableC<TO(StructureType), TypeC, M_(TypeIdC, StructureType, base_type, 100),
             M_(MemberSeqC, StructureType, member, 101)>;
using UnionTypeC =
    MutableC<TO(UnionType), TypeC,
             M_(UnionMemberSeqC, UnionType, member, 100)>;
using CollectionTypeC =
    MutableC<TO(CollectionType), TypeC, M_(TypeIdC, CollectionType, element_type, 100),
             Mem<BoolC, &TO(CollectionType)::element_shared, 101, true>>;
using StringTypeC = MutableC<TO(StringType), CollectionTypeC, M_(U32C, StringType, bound, 200)>;
using SequenceTypeC =
    MutableC<TO(SequenceType), CollectionTypeC, M_(U32C, SequenceType, bound, 200)>;
using ArrayTypeC = MutableC<TO(ArrayType), CollectionTypeC,
                            M_(BoundSeqC, ArrayType, bound, 200)>;
using MapTypeC = MutableC<TO(MapType), CollectionTypeC, M_(TypeIdC, MapType, key_element_type, 200),
                          M_(U32C, MapType, bound, 201)>;

/* The codec of each arm record. */
template <class R>
struct CodecOf;
#define CODEC_OF(R, C)          \
    template <>                 \
    struct CodecOf<TO(R)> {     \
        using type = C;         \
    };
CODEC_OF(EnumerationType, EnumerationTypeC)
CODEC_OF(BitSetType, BitSetTypeC)
CODEC_OF(AliasType, AliasTypeC)
CODEC_OF(ArrayType, ArrayTypeC)
CODEC_OF(SequenceType, SequenceTypeC)
CODEC_OF(StringType, StringTypeC)
CODEC_OF(MapType, MapTypeC)
CODEC_OF(UnionType, UnionTypeC)
CODEC_OF(StructureType, StructureTypeC)
CODEC_OF(AnnotationType, AnnotationTypeC)
CODEC_OF(Module, ModuleC)
#undef CODEC_OF

}  // namespace

namespace jix_cdr_typeobject_plugin {

uint32_t libraryElementArmId(JIXCdrTypeObjectTypeLibraryElementKind kind)
{
    switch (kind) {
    case 14: return 5;
    case 15: return 4;
    case 16: return 1;
    case 17: return 3;
    case 18: return 7;
    case 19: return 8;
    case 20: return 6;
    case 21: return 10;
    case 22: return 9;
    case 23: return 2;
    case 24: return 100;
    default: return 0;
    }
}

JIXCdrTypeObjectTypeLibraryElementKind libraryElementArmKind(uint32_t id)
{
    static const JIXCdrTypeObjectTypeLibraryElementKind kinds[] = {0,  16, 23, 17, 15, 14,
                                                                   20, 18, 19, 22, 21, 24};
    if (id < sizeof(kinds) / sizeof(kinds[0])) return kinds[id];
    return id == 100 ? JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT : 0;
}

/* ------------------------------------------------------------------------
 * The library element */

bool ElementC::write(JIXCdrStream *s, const T &v)
{
    const int noted = openList(s);
    s->omitListEnd = 0;
    if (!writeParameter(s, 0, true, [&] { return ElemKindC::write(s, v._d); })) return false;
    bool ok = true;
    switch (v._d) {
#define WRITE_ARM(KIND, ARM, RECORD)                                                \
    case KIND:                                                                      \
        ok = writeParameter(s, libraryElementArmId(KIND), false, [&] {              \
            return CodecOf<RECORD>::type::write(s, v._u.ARM);                       \
        });                                                                         \
        break;
        JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(WRITE_ARM)
#undef WRITE_ARM
    default: break; /* no arm */
    }
    return ok && closeList(s, noted);
}

bool ElementC::read(JIXCdrStream *s, T *v)
{
    if (JIXCdrStream_getRemainder(s) <= 0) return true; /* no list: left as it was */
    JIXCdrTypeObjectTypeLibraryElementKind kind = 0;
    bool sawKind = false;
    int arms = 0;
    JIXCdrTypeObjectTypeLibraryElementKind armKind = 0;
    const bool ok = walkList(s, [&](uint32_t id) -> int {
        if (id == 0) {
            sawKind = true;
            return ElemKindC::read(s, &kind) ? 1 : 0;
        }
        const JIXCdrTypeObjectTypeLibraryElementKind arm = libraryElementArmKind(id);
        if (arm == 0) return -1;
        /* one arm only: a second could leave _d naming an arm that was
         * never decoded */
        if (++arms > 1) return 0;
        armKind = arm;
        switch (arm) {
#define READ_ARM(KIND, ARM, RECORD) \
    case KIND: return CodecOf<RECORD>::type::read(s, v != nullptr ? &v->_u.ARM : nullptr) ? 1 : 0;
            JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(READ_ARM)
#undef READ_ARM
        default: return 0;
        }
    });
    if (!ok || !sawKind || arms != 1 || armKind != kind) return false;
    if (v != nullptr) v->_d = kind;
    return true;
}

uint32_t ElementC::size(uint32_t c, const T &v)
{
    Meter m(c);
    m.align(4);
    m.add(4 + 2);
    m.align(4);
    m.add(12);
    switch (v._d) {
#define SIZE_ARM(KIND, ARM, RECORD) \
    case KIND: m.addChild(CodecOf<RECORD>::type::size(0, v._u.ARM)); break;
        JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(SIZE_ARM)
#undef SIZE_ARM
    default: break;
    }
    m.align(4);
    m.add(4);
    return m.result();
}

/* A module may hold modules without end: no finite maximum. */
uint32_t ElementC::maxSize(uint32_t) { return JIX_CDR_SIZE_UNBOUNDED; }

uint32_t ElementC::minSize(uint32_t c)
{
    Meter m(c);
    m.align(4);
    m.add(4 + 2);
    m.align(4);
    m.add(12);
    m.addChild(ModuleC::minSize(0)); /* the smallest arm */
    m.align(4);
    m.add(4);
    return m.result();
}

/* ------------------------------------------------------------------------
 * The type library */

namespace {
using ElementSeqC = SeqC<TO(TypeLibraryElementSeq), ElementC>;
}

bool TypeLibraryC::write(JIXCdrStream *s, const T &v)
{
    LibraryDepthGuard guard;
    return guard.ok && ElementSeqC::write(s, v.element);
}

bool TypeLibraryC::read(JIXCdrStream *s, T *v)
{
    LibraryDepthGuard guard;
    if (!guard.ok) return false;
    if (v != nullptr && !initEx(v)) return false;
    if (ElementSeqC::read(s, v != nullptr ? &v->element : nullptr)) return true;
    return JIXCdrStream_getRemainder(s) <= 0;
}

uint32_t TypeLibraryC::size(uint32_t c, const T &v)
{
    LibraryDepthGuard guard;
    return guard.ok ? ElementSeqC::size(c, v.element) : JIX_CDR_SIZE_UNBOUNDED;
}

uint32_t TypeLibraryC::maxSize(uint32_t) { return JIX_CDR_SIZE_UNBOUNDED; }
uint32_t TypeLibraryC::minSize(uint32_t c) { return padded(c, 4, 4); }

}  // namespace jix_cdr_typeobject_plugin

namespace {

using RootC = MutableC<JIXCdrTypeObject, NoBase, Mem<LibRefC, &JIXCdrTypeObject::library, 0>,
                       Mem<TypeIdC, &JIXCdrTypeObject::the_type, 1>>;

/* The codec of every exported record. */
#define EXPORT_CODEC(R, C, MUTABLE)               \
    struct Export_##R {                           \
        using Codec = C;                          \
        static constexpr bool isMutable = MUTABLE; \
    };
EXPORT_CODEC(JIXCdrTypeObjectTypeKind, Int16C, false)
EXPORT_CODEC(JIXCdrTypeObjectPrimitiveTypeId, Int16C, false)
EXPORT_CODEC(JIXCdrTypeObjectMemberId, U32C, false)
EXPORT_CODEC(JIXCdrTypeObjectLong, I32C, false)
EXPORT_CODEC(JIXCdrTypeObjectBound, U32C, false)
EXPORT_CODEC(JIXCdrTypeObjectTypeFlag, Flag16C, false)
EXPORT_CODEC(JIXCdrTypeObjectMemberFlag, Flag16C, false)
EXPORT_CODEC(JIXCdrTypeObjectTypeLibraryElementKind, ElemKindC, false)
EXPORT_CODEC(JIXCdrTypeObjectObjectName, NameC, false)
EXPORT_CODEC(JIXCdrTypeObjectTypeId, TypeIdC, false)
EXPORT_CODEC(JIXCdrTypeObjectAnnotationMemberValue, AnnotationMemberValueC, false)
EXPORT_CODEC(JIXCdrTypeObjectAnnotationUsageMember, AnnotationUsageMemberC, false)
EXPORT_CODEC(JIXCdrTypeObjectAnnotationUsage, AnnotationUsageC, false)
EXPORT_CODEC(JIXCdrTypeObjectTypeProperty, TypePropertyC, false)
EXPORT_CODEC(JIXCdrTypeObjectType, TypeC, true)
EXPORT_CODEC(JIXCdrTypeObjectMemberProperty, MemberPropertyC, false)
EXPORT_CODEC(JIXCdrTypeObjectMember, MemberC, true)
EXPORT_CODEC(JIXCdrTypeObjectAnnotationMember, AnnotationMemberC, true)
EXPORT_CODEC(JIXCdrTypeObjectUnionMember, UnionMemberC, true)
EXPORT_CODEC(JIXCdrTypeObjectEnumeratedConstant, EnumeratedConstantC, false)
EXPORT_CODEC(JIXCdrTypeObjectBit, BitC, false)
EXPORT_CODEC(JIXCdrTypeObjectAliasType, AliasTypeC, true)
EXPORT_CODEC(JIXCdrTypeObjectAnnotationType, AnnotationTypeC, true)
EXPORT_CODEC(JIXCdrTypeObjectStructureType, StructureTypeC, true)
EXPORT_CODEC(JIXCdrTypeObjectUnionType, UnionTypeC, true)
EXPORT_CODEC(JIXCdrTypeObjectEnumerationType, EnumerationTypeC, true)
EXPORT_CODEC(JIXCdrTypeObjectBitSetType, BitSetTypeC, true)
EXPORT_CODEC(JIXCdrTypeObjectCollectionType, CollectionTypeC, true)
EXPORT_CODEC(JIXCdrTypeObjectStringType, StringTypeC, true)
EXPORT_CODEC(JIXCdrTypeObjectSequenceType, SequenceTypeC, true)
EXPORT_CODEC(JIXCdrTypeObjectMapType, MapTypeC, true)
EXPORT_CODEC(JIXCdrTypeObjectArrayType, ArrayTypeC, true)
EXPORT_CODEC(JIXCdrTypeObjectModule, ModuleC, false)
EXPORT_CODEC(JIXCdrTypeObjectTypeLibraryElement, ElementC, true)
EXPORT_CODEC(JIXCdrTypeObjectTypeLibrary, TypeLibraryC, false)
EXPORT_CODEC(JIXCdrTypeObject, RootC, true)
#undef EXPORT_CODEC

/* ------------------------------------------------------------------------
 * The encapsulation frame of the exported operations */

template <class X>
int serializeFramed(const typename X::Codec::T *sample, JIXCdrStream *s, int encapsulation,
                    uint16_t id, int sampleFlag)
{
    if (s == nullptr) return 0;
    char *const origin = s->alignmentOrigin;
    if (encapsulation) {
        if (id > JIX_CDR_ENCAPSULATION_ID_PL_CDR_LE) return 0;
        if (X::isMutable && id <= JIX_CDR_ENCAPSULATION_ID_CDR_LE) {
            id = static_cast<uint16_t>(id + JIX_CDR_ENCAPSULATION_ID_PL_CDR_BE);
        }
        if (!JIXCdrStream_serializeEncapsulationHeader(s, id)) return 0;
    }
    if (sampleFlag && (sample == nullptr || !X::Codec::write(s, *sample))) return 0;
    if (encapsulation) s->alignmentOrigin = origin;
    return 1;
}

template <class X>
int deserializeFramed(typename X::Codec::T *sample, JIXCdrStream *s, int encapsulation,
                      int sampleFlag, bool skip)
{
    if (s == nullptr || (!skip && sampleFlag && sample == nullptr)) return 0;
    char *const origin = s->alignmentOrigin;
    if (encapsulation) {
        if (skip) {
            /* passes over the header without reading it; the byte order
             * stays the stream's */
            if (!JIXCdrStream_align(s, 4) || !JIXCdrStream_checkSize(s, 4)) return 0;
            s->position += 4;
            s->savedAlignmentOrigin = s->alignmentOrigin;
            s->alignmentOrigin = s->position;
        } else if (!JIXCdrStream_deserializeEncapsulationHeader(s)) {
            return 0;
        }
    }
    if (sampleFlag && !X::Codec::read(s, skip ? nullptr : sample)) return 0;
    if (encapsulation) s->alignmentOrigin = origin;
    return 1;
}

template <class X, int MODE>
uint32_t sizeFramed(int encapsulation, uint16_t id, uint32_t alignment,
                    const typename X::Codec::T *sample)
{
    if (MODE == kValue && sample == nullptr) return 0;
    if (!encapsulation) return measure<MODE, typename X::Codec>(alignment, sample);
    if (id > JIX_CDR_ENCAPSULATION_ID_PL_CDR_LE) return 1;
    Meter m(alignment);
    m.align(2);
    m.add(4);
    m.addChild(measure<MODE, typename X::Codec>(0, sample));
    return m.result();
}

}  // namespace

/* ------------------------------------------------------------------------
 * The exported operations */

#define DEFINE_PLUGIN_COMMON(R)                                                              \
    int R##Plugin_serialize(void *, const R *sample, JIXCdrStream *stream,                   \
                            int serialize_encapsulation, uint16_t encapsulation_id,          \
                            int serialize_sample, void *)                                    \
    {                                                                                        \
        return serializeFramed<Export_##R>(sample, stream, serialize_encapsulation,          \
                                           encapsulation_id, serialize_sample);              \
    }                                                                                        \
    int R##Plugin_deserialize_sample(void *, R *sample, JIXCdrStream *stream,                \
                                     int deserialize_encapsulation, int deserialize_sample,  \
                                     void *)                                                 \
    {                                                                                        \
        return deserializeFramed<Export_##R>(sample, stream, deserialize_encapsulation,      \
                                             deserialize_sample, false);                     \
    }                                                                                        \
    int R##Plugin_skip(void *, JIXCdrStream *stream, int skip_encapsulation, int skip_sample, \
                       void *)                                                               \
    {                                                                                        \
        return deserializeFramed<Export_##R>(nullptr, stream, skip_encapsulation,            \
                                             skip_sample, true);                             \
    }                                                                                        \
    uint32_t R##Plugin_get_serialized_sample_max_size(void *, int include_encapsulation,     \
                                                      uint16_t encapsulation_id,             \
                                                      uint32_t current_alignment)            \
    {                                                                                        \
        return sizeFramed<Export_##R, kMax>(include_encapsulation, encapsulation_id,         \
                                            current_alignment, nullptr);                     \
    }                                                                                        \
    uint32_t R##Plugin_get_serialized_sample_min_size(void *, int include_encapsulation,     \
                                                      uint16_t encapsulation_id,             \
                                                      uint32_t current_alignment)            \
    {                                                                                        \
        return sizeFramed<Export_##R, kMin>(include_encapsulation, encapsulation_id,         \
                                            current_alignment, nullptr);                     \
    }                                                                                        \
    uint32_t R##Plugin_get_serialized_sample_size(void *, int include_encapsulation,         \
                                                  uint16_t encapsulation_id,                 \
                                                  uint32_t current_alignment, const R *sample) \
    {                                                                                        \
        return sizeFramed<Export_##R, kValue>(include_encapsulation, encapsulation_id,       \
                                              current_alignment, sample);                    \
    }

#define DEFINE_PLUGIN_COMPOSITE(R)                                                           \
    DEFINE_PLUGIN_COMMON(R)                                                                  \
    int R##Plugin_deserialize(void *endpoint_data, R **sample, int *, JIXCdrStream *stream,  \
                              int deserialize_encapsulation, int deserialize_sample,         \
                              void *endpoint_plugin_qos)                                     \
    {                                                                                        \
        if (sample == nullptr) return 0;                                                     \
        return R##Plugin_deserialize_sample(endpoint_data, *sample, stream,                  \
                                            deserialize_encapsulation, deserialize_sample,   \
                                            endpoint_plugin_qos);                            \
    }

extern "C" {

JIX_CDR_TYPE_OBJECT_PLUGIN_VALUE_RECORDS(DEFINE_PLUGIN_COMMON)
JIX_CDR_TYPE_OBJECT_RECORDS(DEFINE_PLUGIN_COMPOSITE)

}  // extern "C"
