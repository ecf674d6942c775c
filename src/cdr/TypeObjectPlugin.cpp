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
 *      (ListOptions::omitListEnd), and reading runs one pass per base level
 *      over the whole list, each pass taking its own ids and passing over
 *      the rest.
 * Writing carries its list options as arguments (ListOptions: the header
 * form of the encoding, and whether this level's list end is left to a
 * derived record); only the exported operation reads and sets the stream's
 * fields of the same meaning (writeSample).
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

#include "cdr/TypeObjectPluginImpl.h"

#include <cstring>

using namespace jix_cdr_typeobject_plugin;

namespace jix_cdr_typeobject_plugin {

thread_local int tg_libraryDepth = 0;

bool NameC::write(JIXCdrStream *s, const T &v, ListOptions)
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

uint32_t NameC::maxSize(uint32_t c)
{
    return padded(c, 4, 4 + JIX_CDR_TYPE_OBJECT_NAME_MAX_OCTETS);
}
uint32_t NameC::minSize(uint32_t c) { return padded(c, 4, 5); }

/* ------------------------------------------------------------------------
 * The plain unions */

bool TypeIdC::write(JIXCdrStream *s, const T &v, ListOptions o)
{
    if (!Int16C::write(s, v._d, o)) return false;
    if (JIXCdrTypeObjectTypeKind_isPrimitive(v._d)) {
        return Int16C::write(s, v._u.primitive_type_id, o);
    }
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
    return {JIXCdrTypeObjectAnnotationMemberValue_scalarWidthI(kind),
            JIXCdrTypeObjectAnnotationMemberValue_scalarAlignmentI(kind)};
}

const uint32_t kEmptyWide[1] = {0};

}  // namespace

bool AnnotationMemberValueC::write(JIXCdrStream *s, const T &v, ListOptions o)
{
    if (!Int16C::write(s, v._d, o)) return false;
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
    return JIXCdrStream_serializeWstring(s, u.string_value != nullptr ? u.string_value : kEmptyWide,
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

/* ------------------------------------------------------------------------
 * The library element's arms */

uint32_t libraryElementArmId(JIXCdrTypeObjectTypeLibraryElementKind kind)
{
    switch (kind) {
#define ARM_ID(KIND, ARM, RECORD, ID) \
    case KIND: return ID;
        JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(ARM_ID)
#undef ARM_ID
    default: return 0;
    }
}

JIXCdrTypeObjectTypeLibraryElementKind libraryElementArmKind(uint32_t id)
{
    switch (id) {
#define ARM_KIND(KIND, ARM, RECORD, ID) \
    case ID: return KIND;
        JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(ARM_KIND)
#undef ARM_KIND
    case JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT_OLD_ID: return JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT;
    default: return 0;
    }
}

/* ------------------------------------------------------------------------
 * The library element */

bool ElementC::write(JIXCdrStream *s, const T &v, ListOptions o)
{
    const bool omitted = openList(o);
    const ListOptions arm{o.form, false};
    if (!writeParameter(s, 0, true, *o.form, [&] { return ElemKindC::write(s, v._d, arm); })) {
        return false;
    }
    bool ok = true;
    switch (v._d) {
#define WRITE_ARM(KIND, ARM, RECORD, ID)                                                     \
    case KIND:                                                                               \
        ok = writeParameter(s, libraryElementArmId(KIND), false, *o.form,                    \
                            [&] { return CodecOf<RECORD>::type::write(s, v._u.ARM, arm); }); \
        break;
        JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(WRITE_ARM)
#undef WRITE_ARM
    default: break; /* no arm */
    }
    return ok && closeList(s, omitted);
}

bool ElementC::read(JIXCdrStream *s, T *v)
{
    JIXCdrTypeObjectTypeLibraryElementKind kind = 0;
    const bool ok = walkElement(s, &kind, [&](JIXCdrTypeObjectTypeLibraryElementKind arm) {
        switch (arm) {
#define READ_ARM(KIND, ARM, RECORD, ID) \
    case KIND:                      \
        return CodecOf<RECORD>::type::read(s, v != nullptr ? &v->_u.ARM : nullptr);
            JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(READ_ARM)
#undef READ_ARM
        default: return false;
        }
    });
    if (!ok) return false;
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
#define SIZE_ARM(KIND, ARM, RECORD, ID) \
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

bool TypeLibraryC::write(JIXCdrStream *s, const T &v, ListOptions o)
{
    LibraryDepthGuard guard;
    return guard.ok && LibraryFieldsC::write(s, v, o);
}

bool TypeLibraryC::read(JIXCdrStream *s, T *v)
{
    LibraryDepthGuard guard;
    return guard.ok && LibraryFieldsC::read(s, v);
}

uint32_t TypeLibraryC::size(uint32_t c, const T &v)
{
    LibraryDepthGuard guard;
    return guard.ok ? LibraryFieldsC::size(c, v) : JIX_CDR_SIZE_UNBOUNDED;
}

uint32_t TypeLibraryC::maxSize(uint32_t) { return JIX_CDR_SIZE_UNBOUNDED; }
uint32_t TypeLibraryC::minSize(uint32_t c) { return padded(c, 4, 4); }

}  // namespace jix_cdr_typeobject_plugin

namespace {

/* ------------------------------------------------------------------------
 * The encapsulation frame of the exported operations */

/* Encodes sample with the list options the stream's fields give: the header
 * form its caller chose, if any, and, with a chosen form, whether the list
 * end is left to an enclosing record. A form decided here (the extended
 * one) goes back to the stream; the list that decided it ended itself,
 * which leaves the stream's omitListEnd 0. */
template <class X>
bool writeSample(JIXCdrStream *s, const typename X::Codec::T &sample)
{
    HeaderForm form{s->parameterHeaderChosen != 0, s->useExtendedParameterId != 0};
    const bool chosenBefore = form.chosen;
    const bool ok = X::Codec::write(s, sample, ListOptions{&form, chosenBefore && s->omitListEnd});
    if (!chosenBefore && form.chosen) {
        s->parameterHeaderChosen = 1;
        s->useExtendedParameterId = 1;
        s->omitListEnd = 0;
    }
    return ok;
}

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
    if (sampleFlag && (sample == nullptr || !writeSample<X>(s, *sample))) return 0;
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
            /* the byte order stays the stream's */
            if (!JIXCdrStream_skipEncapsulationHeader(s)) return 0;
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

#define DEFINE_PLUGIN_COMMON(R)                                                                   \
    int R##Plugin_serialize(void *, const R *sample, JIXCdrStream *stream,                        \
                            int serialize_encapsulation, uint16_t encapsulation_id,               \
                            int serialize_sample, void *)                                         \
    {                                                                                             \
        return serializeFramed<Export_##R>(sample, stream, serialize_encapsulation,               \
                                           encapsulation_id, serialize_sample);                   \
    }                                                                                             \
    int R##Plugin_deserialize_sample(void *, R *sample, JIXCdrStream *stream,                     \
                                     int deserialize_encapsulation, int deserialize_sample,       \
                                     void *)                                                      \
    {                                                                                             \
        return deserializeFramed<Export_##R>(sample, stream, deserialize_encapsulation,           \
                                             deserialize_sample, false);                          \
    }                                                                                             \
    int R##Plugin_skip(void *, JIXCdrStream *stream, int skip_encapsulation, int skip_sample,     \
                       void *)                                                                    \
    {                                                                                             \
        return deserializeFramed<Export_##R>(nullptr, stream, skip_encapsulation, skip_sample,    \
                                             true);                                               \
    }                                                                                             \
    uint32_t R##Plugin_get_serialized_sample_max_size(                                            \
        void *, int include_encapsulation, uint16_t encapsulation_id, uint32_t current_alignment) \
    {                                                                                             \
        return sizeFramed<Export_##R, kMax>(include_encapsulation, encapsulation_id,              \
                                            current_alignment, nullptr);                          \
    }                                                                                             \
    uint32_t R##Plugin_get_serialized_sample_min_size(                                            \
        void *, int include_encapsulation, uint16_t encapsulation_id, uint32_t current_alignment) \
    {                                                                                             \
        return sizeFramed<Export_##R, kMin>(include_encapsulation, encapsulation_id,              \
                                            current_alignment, nullptr);                          \
    }                                                                                             \
    uint32_t R##Plugin_get_serialized_sample_size(void *, int include_encapsulation,              \
                                                  uint16_t encapsulation_id,                      \
                                                  uint32_t current_alignment, const R *sample)    \
    {                                                                                             \
        return sizeFramed<Export_##R, kValue>(include_encapsulation, encapsulation_id,            \
                                              current_alignment, sample);                         \
    }

#define DEFINE_PLUGIN_COMPOSITE(R)                                                          \
    DEFINE_PLUGIN_COMMON(R)                                                                 \
    int R##Plugin_deserialize(void *endpoint_data, R **sample, int *, JIXCdrStream *stream, \
                              int deserialize_encapsulation, int deserialize_sample,        \
                              void *endpoint_plugin_qos)                                    \
    {                                                                                       \
        if (sample == nullptr) return 0;                                                    \
        return R##Plugin_deserialize_sample(endpoint_data, *sample, stream,                 \
                                            deserialize_encapsulation, deserialize_sample,  \
                                            endpoint_plugin_qos);                           \
    }

extern "C" {

JIX_CDR_TYPE_OBJECT_PLUGIN_VALUE_RECORDS(DEFINE_PLUGIN_COMMON)
JIX_CDR_TYPE_OBJECT_RECORDS(DEFINE_PLUGIN_COMPOSITE)

}  // extern "C"
