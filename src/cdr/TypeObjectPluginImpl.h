/* JIXCdrTypeObjectPluginImpl: what the TypeObject plug-in (TypeObjectPlugin.cpp)
 * and its one-buffer decoder (TypeObjectBuffer.cpp) share: the codecs that
 * recursion runs through (names, the plain unions, the library element and
 * the type library), the codecs of the described records, generated from
 * their descriptions in cdr/TypeObject.h, the arm ids of the library
 * element, and the library depth guard, which the name lookups
 * (TypeObjectName.cpp) also take.
 * Nothing else includes it.
 * Layer: cdr. Threads: the depth counter is per thread. */
#ifndef CDR_TYPEOBJECTPLUGINIMPL_H
#define CDR_TYPEOBJECTPLUGINIMPL_H

#include "cdr/CdrParameter.h"
#include "cdr/CdrPrimitive.h"
#include "cdr/CdrSize.h"
#include "cdr/CdrStream.h"
#include "cdr/TypeObject.h"
#include "cdr/TypeObjectPlugin.h"

#include "datastruct/buffer.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace jix_cdr_typeobject_plugin {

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

inline uint32_t padded(uint32_t c, uint32_t n, uint32_t bytes)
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
    inline bool initEx(R *v) { return R##_initialize_ex(v, JIX_CDR_FALSE, JIX_CDR_FALSE) != 0; }
JIX_CDR_TYPE_OBJECT_RECORDS(INIT_NO_MEMORY)
#undef INIT_NO_MEMORY

/* ------------------------------------------------------------------------
 * The list options of an encoding
 *
 * Encoding a mutable record needs two things beyond the value: the header
 * form of the whole encoding and whether the record's list end is written
 * by this level. Both travel down the codecs as arguments; the stream's
 * fields of the same meaning are read once by the exported operation,
 * which gives a header form decided on the way back to them. */

/* The parameter-header form of one encoding. */
struct HeaderForm {
    bool chosen;   /* decided: by the caller, or by the first list written */
    bool extended; /* members get the extended header (short when false) */
};

/* What a codec's write is given besides the stream and the value. */
struct ListOptions {
    HeaderForm *form; /* the encoding's header form, shared by every level */
    bool omitListEnd; /* a derived record writes this level's list end */
};

/* ------------------------------------------------------------------------
 * The one-buffer layout of a codec (see cdr/TypeObjectBuffer.h):
 *   fixed(m): adds the fixed part (storage taken when the record is still
 *     zero-filled) at the running offset;
 *   measureStream(s, m): reads the record as the decoder does and adds its
 *     fixed part and the storage its values need;
 *   layoutFixed(v, bm): takes the fixed part's pieces for absent refs;
 *   layoutStream(s, v, bm): the fixed part, then the pieces the stream
 *     needs, in the order measureStream counts them;
 *   layoutSample(v, source, bm): the pieces a copy of source needs.
 * Codecs whose values hold no storage take nothing. */
template <class Self>
struct NoStorage {
    static void fixed(Meter &) {}
    static bool measureStream(JIXCdrStream *s, Meter &) { return Self::read(s, nullptr); }
    static bool layoutFixed(void *, REDABufferManager *) { return true; }
    static bool layoutStream(JIXCdrStream *s, void *, REDABufferManager *)
    {
        return Self::read(s, nullptr);
    }
    static bool layoutSample(void *, const void *, REDABufferManager *) { return true; }
    /* sampleSize(m, source): adds what layoutSample takes for source, in
     * its order and at its alignments, at the running offset; false where
     * layoutSample refuses source. */
    static bool sampleSize(Meter &, const void *) { return true; }
};

/* Takes size octets at alignment from bm; NULL when refused. */
inline void *takePiece(REDABufferManager *bm, uint64_t size, int alignment)
{
    if (size > 0x7FFFFFFF) {
        ++bm->errorCount;
        return nullptr;
    }
    return REDABufferManager_getBuffer(bm, static_cast<unsigned>(size), alignment);
}

template <typename V, int N>
struct ScalarC : NoStorage<ScalarC<V, N>> {
    using T = V;
    static bool write(JIXCdrStream *s, const T &v, ListOptions)
    {
        return jix_cdr_detail::serialize<N>(s, &v);
    }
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
struct ElemKindC : NoStorage<ElemKindC> {
    using T = JIXCdrTypeObjectTypeLibraryElementKind;
    static bool write(JIXCdrStream *s, const T &v, ListOptions)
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

/* A codec: write(stream, value, list options), read(stream, value or
 * nullptr to skip), size(offset, value), maxSize(offset), minSize(offset);
 * sizes saturate at 0xFFFFFFFF. */
#define JIX_CDR_TYPE_OBJECT_CODEC_WIRE                             \
    static bool write(JIXCdrStream *s, const T &v, ListOptions o); \
    static bool read(JIXCdrStream *s, T *v);                       \
    static uint32_t size(uint32_t c, const T &v);                  \
    static uint32_t maxSize(uint32_t c);                           \
    static uint32_t minSize(uint32_t c);
#define JIX_CDR_TYPE_OBJECT_CODEC(NAME, RECORD)                                 \
    struct NAME {                                                               \
        using T = RECORD;                                                       \
        JIX_CDR_TYPE_OBJECT_CODEC_WIRE                                          \
        static void fixed(Meter &m);                                            \
        static bool measureStream(JIXCdrStream *s, Meter &m);                   \
        static bool layoutFixed(T *v, REDABufferManager *bm);                   \
        static bool layoutStream(JIXCdrStream *s, T *v, REDABufferManager *bm); \
        static bool layoutSample(T *v, const T *source, REDABufferManager *bm); \
        static bool sampleSize(Meter &m, const T *source);                      \
    };
JIX_CDR_TYPE_OBJECT_CODEC(NameC, JIXCdrTypeObjectObjectName)
struct TypeIdC : NoStorage<TypeIdC> {
    using T = JIXCdrTypeObjectTypeId;
    JIX_CDR_TYPE_OBJECT_CODEC_WIRE
};
JIX_CDR_TYPE_OBJECT_CODEC(AnnotationMemberValueC, JIXCdrTypeObjectAnnotationMemberValue)
JIX_CDR_TYPE_OBJECT_CODEC(ElementC, JIXCdrTypeObjectTypeLibraryElement)
JIX_CDR_TYPE_OBJECT_CODEC(TypeLibraryC, JIXCdrTypeObjectTypeLibrary)
#undef JIX_CDR_TYPE_OBJECT_CODEC
#undef JIX_CDR_TYPE_OBJECT_CODEC_WIRE

/* Returns: the parameter id of the arm of a library element kind (the
 * module 100), 0 for a kind without an arm. */
uint32_t libraryElementArmId(JIXCdrTypeObjectTypeLibraryElementKind kind);
/* Returns: the element kind an arm parameter id stands for (11 and 100 the
 * module), 0 for an id that is no arm. */
JIXCdrTypeObjectTypeLibraryElementKind libraryElementArmKind(uint32_t id);

/* Libraries entered by the walks of this thread. */
extern thread_local int tg_libraryDepth;

/* Counts one library level for its scope; ok is false past the limit. */
struct LibraryDepthGuard {
    bool ok;
    LibraryDepthGuard() : ok(++tg_libraryDepth <= JIX_CDR_TYPE_OBJECT_MAX_LIBRARY_DEPTH) {}
    ~LibraryDepthGuard() { --tg_libraryDepth; }
    LibraryDepthGuard(const LibraryDepthGuard &) = delete;
    LibraryDepthGuard &operator=(const LibraryDepthGuard &) = delete;
};

/* ------------------------------------------------------------------------
 * Sequences */

template <class F, class EC>
struct SeqC {
    using T = F;
    using E = typename EC::T;
    using O = typename JIXCdrTypeObjectSequenceOpsOf<F>::type;

    /* endpointData carries the list options of the sequence */
    static int elementWrite(void *options, const void *e, JIXCdrStream *s, int, uint16_t, int,
                            void *)
    {
        const ListOptions &o = *static_cast<const ListOptions *>(options);
        return EC::write(s, *static_cast<const E *>(e), o) ? 1 : 0;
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

    static bool write(JIXCdrStream *s, const F &v, ListOptions o)
    {
        const int32_t n = lengthOf(v);
        if (n > 0 && v._contiguous_buffer == nullptr && v._discontiguous_buffer != nullptr) {
            return JIXCdrStream_serializeNonPrimitivePointerSequence(
                       s, reinterpret_cast<const void *const *>(v._discontiguous_buffer),
                       static_cast<uint32_t>(n), JIX_CDR_TYPE_OBJECT_SEQUENCE_MAX_LENGTH,
                       elementWrite, 0, s->encapsulationId, 1, &o, nullptr) != 0;
        }
        if (n > 0 && v._contiguous_buffer == nullptr) return false;
        return JIXCdrStream_serializeNonPrimitiveSequence(
                   s, v._contiguous_buffer, static_cast<uint32_t>(n),
                   JIX_CDR_TYPE_OBJECT_SEQUENCE_MAX_LENGTH, sizeof(E), elementWrite, 0,
                   s->encapsulationId, 1, &o, nullptr) != 0;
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
                s, reinterpret_cast<void *const *>(pointers), &n, static_cast<uint32_t>(maximum),
                elementRead, 0, 1, nullptr, nullptr);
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

    /* --- layout: counts above the encoders' 10000 are refused, and the
     * element array is sized in 64 bits */
    static bool countAllowed(JIXCdrStream *s)
    {
        uint32_t n = 0;
        return JIXCdrStream_lookUnsignedLong(s, &n) != 0 &&
               n <= JIX_CDR_TYPE_OBJECT_SEQUENCE_MAX_LENGTH;
    }
    static int elementMeasure(void *, uint32_t *size, int, int, uint32_t offset, int,
                              JIXCdrStream *s, void *)
    {
        Meter m(offset);
        if (!EC::measureStream(s, m) || m.result() == JIX_CDR_SIZE_UNBOUNDED) return 0;
        *size = m.result();
        return 1;
    }
    static int elementLayoutStream(void *, void *e, int, int, REDABufferManager *bm,
                                   JIXCdrStream *s, void *)
    {
        return EC::layoutStream(s, static_cast<E *>(e), bm) ? 1 : 0;
    }
    static int elementLayoutSample(void *, void *e, REDABufferManager *bm, const void *source)
    {
        return EC::layoutSample(static_cast<E *>(e), static_cast<const E *>(source), bm) ? 1 : 0;
    }
    static void fixed(Meter &) {}
    static bool measureStream(JIXCdrStream *s, Meter &m)
    {
        uint32_t size = 0;
        if (!countAllowed(s) || !JIXCdrStream_getNonPrimitiveSequenceDeserializedSize_ex(
                                    nullptr, &size, elementMeasure, sizeof(E), m.cur(),
                                    JIX_CDR_TYPE_OBJECT_SEQUENCE_MAX_LENGTH, s, nullptr)) {
            return false;
        }
        m.addChild(size);
        return true;
    }
    static bool layoutFixed(F *, REDABufferManager *) { return true; }
    static bool layoutStream(JIXCdrStream *s, F *v, REDABufferManager *bm)
    {
        void *elements = nullptr;
        uint32_t n = 0;
        if (!countAllowed(s) ||
            !JIXCdrStream_initializeDesBufferPointersFromStreamInNonPrimitiveSeq(
                nullptr, &elements, &n, elementLayoutStream, sizeof(E), bm, s, nullptr)) {
            return false;
        }
        return O::loan_contiguous(v, static_cast<E *>(elements), static_cast<int32_t>(n),
                                  static_cast<int32_t>(n)) != 0;
    }
    static bool layoutSample(F *v, const F *source, REDABufferManager *bm)
    {
        const int32_t n = lengthOf(*source);
        if (n > 0 && source->_contiguous_buffer == nullptr) return false;
        void *elements = nullptr;
        if (!JIXCdrStream_initializeDesBufferPointersFromSampleInNonPrimitiveSeq(
                nullptr, &elements, source->_contiguous_buffer, static_cast<uint32_t>(n),
                elementLayoutSample, sizeof(E), bm)) {
            return false;
        }
        return O::loan_contiguous(v, static_cast<E *>(elements), n, n) != 0;
    }
    static bool sampleSize(Meter &m, const F *source)
    {
        const int32_t n = lengthOf(*source);
        if (n <= 0) return true;
        if (source->_contiguous_buffer == nullptr) return false;
        m.align(8);
        m.add(uint64_t{static_cast<uint32_t>(n)} * sizeof(E));
        for (int32_t i = 0; i < n; ++i) {
            if (!EC::sampleSize(m, &source->_contiguous_buffer[i])) return false;
        }
        return true;
    }
};

/* ------------------------------------------------------------------------
 * Final records */

/* The type of the member a member pointer names. */
template <class P>
struct MemberTypeOf;
template <class R, class V>
struct MemberTypeOf<V R::*> {
    using type = V;
};

/* One field: its codec and the member it lives in. The codec must read and
 * write values of the member's own type (the described records' fields are
 * checked before they get here, by a message naming the field; see
 * Description below). */
template <class C, auto M>
struct Fld {
    using Codec = C;
    static constexpr auto member = M;
    static_assert(std::is_same<typename C::T, typename MemberTypeOf<decltype(M)>::type>::value,
                  "field codec's value type is not the field's type");
};

template <class R, class... Fs>
struct FinalC {
    using T = R;
    static bool write(JIXCdrStream *s, const T &v, ListOptions o)
    {
        return (Fs::Codec::write(s, v.*Fs::member, o) && ...);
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

    /* --- layout, with the decoder's tolerance of a cut at the end (but
     * never of a refused piece) */
    static void fixed(Meter &m) { (Fs::Codec::fixed(m), ...); }
    template <class F>
    static bool measureField(JIXCdrStream *s, Meter &m)
    {
        return F::Codec::measureStream(s, m) || JIXCdrStream_getRemainder(s) <= 0;
    }
    static bool measureStream(JIXCdrStream *s, Meter &m)
    {
        fixed(m);
        return (measureField<Fs>(s, m) && ...);
    }
    static bool layoutFixed(T *v, REDABufferManager *bm)
    {
        return (Fs::Codec::layoutFixed(&(v->*Fs::member), bm) && ...);
    }
    template <class F>
    static bool layoutField(JIXCdrStream *s, T *v, REDABufferManager *bm)
    {
        const int32_t errors = bm->errorCount;
        if (F::Codec::layoutStream(s, &(v->*F::member), bm)) return true;
        return bm->errorCount == errors && JIXCdrStream_getRemainder(s) <= 0;
    }
    static bool layoutStream(JIXCdrStream *s, T *v, REDABufferManager *bm)
    {
        return layoutFixed(v, bm) && (layoutField<Fs>(s, v, bm) && ...);
    }
    static bool layoutSample(T *v, const T *source, REDABufferManager *bm)
    {
        return (Fs::Codec::layoutSample(&(v->*Fs::member), &(source->*Fs::member), bm) && ...);
    }
    static bool sampleSize(Meter &m, const T *source)
    {
        return (Fs::Codec::sampleSize(m, &(source->*Fs::member)) && ...);
    }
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

/* Opens a list: chooses the extended header form when nothing chose it
 * (that list ends itself), and tells whether this level leaves its list end
 * to a derived record. */
inline bool openList(ListOptions o)
{
    if (!o.form->chosen) {
        o.form->chosen = true;
        o.form->extended = true;
        return false;
    }
    return o.omitListEnd;
}

/* Closes a list: writes the list end unless it is left to a derived record. */
inline bool closeList(JIXCdrStream *s, bool omitted)
{
    return omitted ||
           JIXCdrStream_serializeParameterHeader(s, nullptr, 0, JIX_CDR_PID_LIST_END, 1) != nullptr;
}

/* Writes one parameter whose body write() fills, under the short header or
 * the encoding's form. */
template <class Body>
bool writeParameter(JIXCdrStream *s, uint32_t id, bool shortHeader, const HeaderForm &form,
                    Body body)
{
    const int extended = !shortHeader && form.extended ? 1 : 0;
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

    /* The base record writes its members into this list and leaves the
     * list end to this level; the own members' values end their own lists. */
    static bool write(JIXCdrStream *s, const T &v, ListOptions o)
    {
        const bool omitted = openList(o);
        if constexpr (hasBase) {
            if (!Base::write(s, v, ListOptions{o.form, true})) return false;
        }
        const ListOptions members{o.form, false};
        if (!(writeParameter(s, Ms::id, Ms::shortHeader, *o.form,
                             [&] { return Ms::Codec::write(s, v.*Ms::member, members); }) &&
              ...)) {
            return false;
        }
        return closeList(s, omitted);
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
          m.addChild(
              measure<MODE, typename Ms::Codec>(0, MODE == kValue ? &(v->*Ms::member) : nullptr))),
         ...);
        m.align(4);
        m.add(MODE == kMax ? 12 : 4);
        return m.result();
    }
    static uint32_t size(uint32_t c, const T &v) { return meter<kValue>(c, &v); }
    static uint32_t maxSize(uint32_t c) { return meter<kMax>(c, nullptr); }
    static uint32_t minSize(uint32_t c) { return meter<kMin>(c, nullptr); }

    /* --- layout. A member that comes twice in one list is refused: its
     * second layout would move storage that the first occurrence is then
     * decoded into. */
    /* Every fixed part at the running offset, in the order layoutFixed
     * takes its storage, so aligned storage (an annotation value's wide
     * string, a library record) has its padding counted. */
    static void fixed(Meter &m)
    {
        if constexpr (hasBase) Base::fixed(m);
        (Ms::Codec::fixed(m), ...);
    }
    /* Runs step(index) for the own member with id; 1 done, 0 failed or
     * repeated, -1 not an own id. */
    template <class Step>
    static int takeOnce(uint32_t id, uint32_t *seen, Step step)
    {
        int taken = -1;
        uint32_t index = 0;
        ((taken < 0 && id == Ms::id
              ? (taken =
                     (*seen & (1u << index)) != 0 ? 0 : (*seen |= 1u << index, step(Ms{}) ? 1 : 0))
              : 0,
          ++index),
         ...);
        return taken;
    }
    static bool measureStream(JIXCdrStream *s, Meter &m)
    {
        fixed(m);
        if constexpr (hasBase) {
            if (!rewindingPass(s, [&] { return Base::measureStream(s, m); })) return false;
        }
        uint32_t seen = 0;
        return walkList(s, [&](uint32_t id) {
            return takeOnce(id, &seen, [&](auto member) {
                return decltype(member)::Codec::measureStream(s, m);
            });
        });
    }
    static bool layoutFixed(T *v, REDABufferManager *bm)
    {
        if constexpr (hasBase) {
            if (!Base::layoutFixed(v, bm)) return false;
        }
        return (Ms::Codec::layoutFixed(&(v->*Ms::member), bm) && ...);
    }
    static bool layoutStream(JIXCdrStream *s, T *v, REDABufferManager *bm)
    {
        if (!layoutFixed(v, bm)) return false;
        if constexpr (hasBase) {
            if (!rewindingPass(s, [&] { return Base::layoutStream(s, v, bm); })) return false;
        }
        uint32_t seen = 0;
        return walkList(s, [&](uint32_t id) {
            return takeOnce(id, &seen, [&](auto member) {
                using Member = decltype(member);
                return Member::Codec::layoutStream(s, &(v->*Member::member), bm);
            });
        });
    }
    static bool layoutSample(T *v, const T *source, REDABufferManager *bm)
    {
        if constexpr (hasBase) {
            if (!Base::layoutSample(v, source, bm)) return false;
        }
        return (Ms::Codec::layoutSample(&(v->*Ms::member), &(source->*Ms::member), bm) && ...);
    }
    static bool sampleSize(Meter &m, const T *source)
    {
        if constexpr (hasBase) {
            if (!Base::sampleSize(m, source)) return false;
        }
        return (Ms::Codec::sampleSize(m, &(source->*Ms::member)) && ...);
    }
};

/* A library reference: the library it points to, encoded in place. */
struct LibRefC {
    using T = JIXCdrTypeObjectTypeLibrary *;
    static bool write(JIXCdrStream *s, const T &v, ListOptions o)
    {
        return v != nullptr && TypeLibraryC::write(s, *v, o);
    }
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

    /* the fixed part: a library record when there is none */
    static void fixed(Meter &m)
    {
        m.align(8);
        m.add(sizeof(JIXCdrTypeObjectTypeLibrary));
    }
    static bool measureStream(JIXCdrStream *s, Meter &m)
    {
        return TypeLibraryC::measureStream(s, m);
    }
    static bool layoutFixed(T *v, REDABufferManager *bm)
    {
        if (*v == nullptr) {
            *v = static_cast<JIXCdrTypeObjectTypeLibrary *>(
                takePiece(bm, sizeof(JIXCdrTypeObjectTypeLibrary), 8));
        }
        return *v != nullptr;
    }
    static bool layoutStream(JIXCdrStream *s, T *v, REDABufferManager *bm)
    {
        return *v != nullptr && TypeLibraryC::layoutStream(s, *v, bm);
    }
    static bool layoutSample(T *v, const T *source, REDABufferManager *bm)
    {
        if (*source == nullptr) return false;
        *v = static_cast<JIXCdrTypeObjectTypeLibrary *>(
            takePiece(bm, sizeof(JIXCdrTypeObjectTypeLibrary), 8));
        return *v != nullptr && TypeLibraryC::layoutSample(*v, *source, bm);
    }
    static bool sampleSize(Meter &m, const T *source)
    {
        if (*source == nullptr) return false;
        m.align(8);
        m.add(sizeof(JIXCdrTypeObjectTypeLibrary));
        return TypeLibraryC::sampleSize(m, *source);
    }
};

/* ------------------------------------------------------------------------
 * The codecs of the described records
 *
 * Every record of cdr/TypeObject.h's descriptions gets, in description
 * order, Description<Record>: `fields`, the FinalC or MutableC over its own
 * fields (the base record's codec first), and `isMutable`. Its CODEC name
 * becomes that codec (the type library's hand-written TypeLibraryC wraps
 * it) and CodecOf<Record> names it for the sequences and arms that hold the
 * record. Each field's CODEC column is checked against the field's type by
 * a static assertion naming the field; a codec that fails the check is
 * replaced by SlippedCodec, so that assertion is the build's one error. */

/* The codec of a record, a sequence element or a library element arm. */
template <class R>
struct CodecOf;
template <>
struct CodecOf<int32_t> { /* the labels of a union member */
    using type = I32C;
};
template <>
struct CodecOf<uint32_t> { /* the bounds of an array */
    using type = U32C;
};
template <>
struct CodecOf<JIXCdrTypeObjectTypeLibraryElement> {
    using type = ElementC;
};
template <>
struct CodecOf<NoBase> { /* a record without a base record */
    using type = NoBase;
};

/* Tokens of the CODEC column: Seq, the codec of the field's sequence
 * family; ShortHeader<C>, C under a short parameter header. */
struct Seq;
template <class C>
struct ShortHeader;

/* Stands in for a codec that does not carry its field's type. */
template <class V>
struct SlippedCodec : NoStorage<SlippedCodec<V>> {
    using T = V;
    static bool write(JIXCdrStream *, const T &, ListOptions) { return false; }
    static bool read(JIXCdrStream *, T *) { return false; }
    static uint32_t size(uint32_t, const T &) { return JIX_CDR_SIZE_UNBOUNDED; }
    static uint32_t maxSize(uint32_t) { return JIX_CDR_SIZE_UNBOUNDED; }
    static uint32_t minSize(uint32_t) { return JIX_CDR_SIZE_UNBOUNDED; }
};
template <class C>
constexpr bool kSlipped = false;
template <class V>
constexpr bool kSlipped<SlippedCodec<V>> = true;

/* The sequence codec of family V; slipped when V is no sequence family. */
template <class V, class = void>
struct SeqCodecOf {
    using type = SlippedCodec<V>;
};
template <class V>
struct SeqCodecOf<V, std::void_t<typename V::Element>> {
    using type = SeqC<V, typename CodecOf<typename V::Element>::type>;
};

/* What a CODEC column entry C names for a field of type V. */
template <class C, class V>
struct ColumnCodec {
    using type = C;
    static constexpr bool shortHeader = false;
};
template <class V>
struct ColumnCodec<Seq, V> {
    using type = typename SeqCodecOf<V>::type;
    static constexpr bool shortHeader = false;
};
template <class C, class V>
struct ColumnCodec<ShortHeader<C>, V> {
    using type = typename ColumnCodec<C, V>::type;
    static constexpr bool shortHeader = true;
};

/* Whether column entry C reads and writes values of the field's type V. */
template <class C, class V>
constexpr bool kCarries = !kSlipped<typename ColumnCodec<C, V>::type> &&
                          std::is_same<typename ColumnCodec<C, V>::type::T, V>::value;

/* The codec a field travels through. */
template <class C, class V>
using FieldCodec =
    std::conditional_t<kCarries<C, V>, typename ColumnCodec<C, V>::type, SlippedCodec<V>>;

template <class R>
struct Description;

#define JIX_CDR_TYPE_OBJECT_CHECK_FIELD(TYPE, MEMBER, CODEC, ID, SHOW) \
    static_assert(kCarries<CODEC, TYPE>, #MEMBER ": codec " #CODEC " does not carry " #TYPE);
#define JIX_CDR_TYPE_OBJECT_FINAL_FIELD(TYPE, MEMBER, CODEC, ID, SHOW) \
    , Fld<FieldCodec<CODEC, TYPE>, &Record::MEMBER>
#define JIX_CDR_TYPE_OBJECT_MUTABLE_FIELD(TYPE, MEMBER, CODEC, ID, SHOW) \
    , Mem<FieldCodec<CODEC, TYPE>, &Record::MEMBER, ID, ColumnCodec<CODEC, TYPE>::shortHeader>

/* By FORM: the codec over the fields, whether the record is mutable, and
 * the names the codec gets. */
#define JIX_CDR_TYPE_OBJECT_SHAPE_FINAL(R, BASE) \
    FinalC<Record JIX_CDR_TYPE_OBJECT_FIELDS_##R(JIX_CDR_TYPE_OBJECT_FINAL_FIELD)>
#define JIX_CDR_TYPE_OBJECT_SHAPE_FINAL_GUARDED(R, BASE) JIX_CDR_TYPE_OBJECT_SHAPE_FINAL(R, BASE)
#define JIX_CDR_TYPE_OBJECT_SHAPE_MUTABLE(R, BASE)                       \
    MutableC<Record, CodecOf<BASE>::type JIX_CDR_TYPE_OBJECT_FIELDS_##R( \
                         JIX_CDR_TYPE_OBJECT_MUTABLE_FIELD)>
#define JIX_CDR_TYPE_OBJECT_IS_MUTABLE_FINAL false
#define JIX_CDR_TYPE_OBJECT_IS_MUTABLE_FINAL_GUARDED false
#define JIX_CDR_TYPE_OBJECT_IS_MUTABLE_MUTABLE true
#define JIX_CDR_TYPE_OBJECT_NAME_FINAL(R, CODEC) \
    using CODEC = Description<R>::fields;        \
    template <>                                  \
    struct CodecOf<R> {                          \
        using type = CODEC;                      \
    };
#define JIX_CDR_TYPE_OBJECT_NAME_MUTABLE(R, CODEC) JIX_CDR_TYPE_OBJECT_NAME_FINAL(R, CODEC)
#define JIX_CDR_TYPE_OBJECT_NAME_FINAL_GUARDED(R, CODEC) \
    template <>                                          \
    struct CodecOf<R> {                                  \
        using type = CODEC;                              \
    };

#define JIX_CDR_TYPE_OBJECT_DESCRIBE_CODEC(ARG, R, CODEC, BASE, FORM)            \
    template <>                                                                  \
    struct Description<R> {                                                      \
        using Record = R;                                                        \
        static void checkFields()                                                \
        {                                                                        \
            JIX_CDR_TYPE_OBJECT_FIELDS_##R(JIX_CDR_TYPE_OBJECT_CHECK_FIELD)      \
        }                                                                        \
        using fields = JIX_CDR_TYPE_OBJECT_SHAPE_##FORM(R, BASE);                \
        static constexpr bool isMutable = JIX_CDR_TYPE_OBJECT_IS_MUTABLE_##FORM; \
    };                                                                           \
    JIX_CDR_TYPE_OBJECT_NAME_##FORM(R, CODEC)

JIX_CDR_TYPE_OBJECT_DESCRIBED_RECORDS(JIX_CDR_TYPE_OBJECT_DESCRIBE_CODEC, ~)

/* The field codec that TypeLibraryC runs under its depth guard. */
using LibraryFieldsC = Description<JIXCdrTypeObjectTypeLibrary>::fields;

/* For the arm lists of the one-buffer decoder. */
#define TO(R) JIXCdrTypeObject##R

/* Walks a library element's list: the discriminator (parameter 0) and
 * arms, calling armStep(kind) for an arm parameter. Refuses a list without
 * its discriminator, with more than one arm, or whose arm is not the one
 * the discriminator names (a decoded element never names an arm that was
 * not decoded). Returns: true with *kindOut set. */
template <class ArmStep>
bool walkElement(JIXCdrStream *s, JIXCdrTypeObjectTypeLibraryElementKind *kindOut, ArmStep armStep)
{
    JIXCdrTypeObjectTypeLibraryElementKind kind = 0;
    JIXCdrTypeObjectTypeLibraryElementKind armKind = 0;
    bool sawKind = false;
    int arms = 0;
    const bool ok = walkList(s, [&](uint32_t id) -> int {
        if (id == 0) {
            sawKind = true;
            return ElemKindC::read(s, &kind) ? 1 : 0;
        }
        const JIXCdrTypeObjectTypeLibraryElementKind arm = libraryElementArmKind(id);
        if (arm == 0) return -1;
        if (++arms > 1) return 0;
        armKind = arm;
        return armStep(arm) ? 1 : 0;
    });
    if (!ok || !sawKind || arms != 1 || armKind != kind) return false;
    *kindOut = kind;
    return true;
}

/* The exported records that are not described: X(RECORD, CODEC, MUTABLE,
 * SIZE, ALIGNMENT), the last two the record's own storage in a one-buffer
 * layout. */
#define JIX_CDR_TYPE_OBJECT_PLUGIN_CODECS(X)                                           \
    X(JIXCdrTypeObjectTypeKind, Int16C, false, 2, 8)                                   \
    X(JIXCdrTypeObjectPrimitiveTypeId, Int16C, false, 2, 8)                            \
    X(JIXCdrTypeObjectMemberId, U32C, false, 4, 8)                                     \
    X(JIXCdrTypeObjectLong, I32C, false, 4, 8)                                         \
    X(JIXCdrTypeObjectBound, U32C, false, 4, 8)                                        \
    X(JIXCdrTypeObjectTypeFlag, Flag16C, false, 2, 2)                                  \
    X(JIXCdrTypeObjectMemberFlag, Flag16C, false, 2, 2)                                \
    X(JIXCdrTypeObjectTypeLibraryElementKind, ElemKindC, false, 4, 4)                  \
    X(JIXCdrTypeObjectObjectName, NameC, false, sizeof(JIXCdrTypeObjectObjectName), 8) \
    X(JIXCdrTypeObjectTypeId, TypeIdC, false, sizeof(JIXCdrTypeObjectTypeId), 8)       \
    X(JIXCdrTypeObjectAnnotationMemberValue, AnnotationMemberValueC, false,            \
      sizeof(JIXCdrTypeObjectAnnotationMemberValue), 8)                                \
    X(JIXCdrTypeObjectTypeLibraryElement, ElementC, true,                              \
      sizeof(JIXCdrTypeObjectTypeLibraryElement), 8)

#define JIX_CDR_TYPE_OBJECT_EXPORT_CODEC(R, C, MUTABLE, SIZE, ALIGNMENT) \
    struct Export_##R {                                                  \
        using Codec = C;                                                 \
        static constexpr bool isMutable = MUTABLE;                       \
        static constexpr uint32_t recordSize = SIZE;                     \
        static constexpr int recordAlignment = ALIGNMENT;                \
    };
JIX_CDR_TYPE_OBJECT_PLUGIN_CODECS(JIX_CDR_TYPE_OBJECT_EXPORT_CODEC)
/* The described records: their codec and form from the description. */
#define JIX_CDR_TYPE_OBJECT_EXPORT_DESCRIBED(ARG, R, CODEC, BASE, FORM) \
    JIX_CDR_TYPE_OBJECT_EXPORT_CODEC(R, CodecOf<R>::type, Description<R>::isMutable, sizeof(R), 8)
JIX_CDR_TYPE_OBJECT_DESCRIBED_RECORDS(JIX_CDR_TYPE_OBJECT_EXPORT_DESCRIBED, ~)
#undef JIX_CDR_TYPE_OBJECT_EXPORT_DESCRIBED
#undef JIX_CDR_TYPE_OBJECT_EXPORT_CODEC

}  // namespace jix_cdr_typeobject_plugin

#endif
