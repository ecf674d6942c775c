/* JIXCdrTypeObjectBuffer: measuring, laying out, cloning and decoding
 * TypeObjects into one block.
 *
 * Design notes. The layout walks the stream exactly as the decoder will
 * (the same list walks, the same tolerances), and takes every piece in the
 * order measuring counts it, at the same alignment and never larger, so a
 * block of the measured size holds it. Invariants the decoder relies on:
 *   1. Every name, wide string, library and sequence the decoder writes has
 *      storage in the block sized by the same length field it decodes
 *      (a length of 0 keeps the 1-octet fixed name piece or the 4-octet
 *      fixed wide-string piece, room for the terminator).
 *   2. A member met twice in one list, or a second arm of a library
 *      element, is refused, so no decode is aimed at storage that a later
 *      layout replaced.
 *   3. Counts above 10000 and sizes past 32 bits are refused before any
 *      piece is taken. */
#include "cdr/TypeObjectBuffer.h"

#include "cdr/TypeObjectPluginImpl.h"

#include <cstring>
#include <type_traits>

using namespace jix_cdr_typeobject_plugin;

namespace jix_cdr_typeobject_plugin {

/* ------------------------------------------------------------------------
 * Names */

void NameC::fixed(Meter &m) { m.add(1); }

// The length n is the one the stream states, which in CDR counts the terminator: "abc" has length
// 4 and adds 4 octets. They come on top of the 1 octet that fixed() counts, because layoutStream
// takes a new piece and does not reuse the fixed one.
bool NameC::measureStream(JIXCdrStream *s, Meter &m)
{
    uint32_t n = 0;
    if (!JIXCdrStream_skipStringAndGetLength(s, JIX_CDR_TYPE_OBJECT_NAME_MAX_OCTETS, &n)) {
        return false;
    }
    // No align call, since name pieces are taken at alignment 1. A length of 0 adds nothing, just
    // as layoutStream then takes nothing.
    m.add(n);
    return true;
}

bool NameC::layoutFixed(T *v, REDABufferManager *bm)
{
    // The pointer must be null or point at usable storage on entry; takeRecord's zero fill
    // provides the null. The test also makes a repeated call harmless, because a second piece
    // would not have been measured.
    if (*v == nullptr) *v = static_cast<char *>(takePiece(bm, 1, 1));
    return *v != nullptr;
}

// Replaces the fixed piece by one of the length the stream states. It must pass over the string
// with the same limit as measureStream, otherwise the two walks could disagree on what is accepted
// or on where the next field starts.
bool NameC::layoutStream(JIXCdrStream *s, T *v, REDABufferManager *bm)
{
    uint32_t n = 0;
    if (!JIXCdrStream_skipStringAndGetLength(s, JIX_CDR_TYPE_OBJECT_NAME_MAX_OCTETS, &n)) {
        return false;
    }
    // A null pointer here means layoutFixed has not run for this name, and the layout fails
    // because the decode would have nowhere to write the terminator.
    if (n == 0) return *v != nullptr; /* the fixed piece holds the terminator */
    // The earlier 1-octet piece is not given back, so a name of length 4 uses 5 octets in total,
    // as measured. The pointer is changed only once the new piece exists.
    char *piece = static_cast<char *>(takePiece(bm, n, 1));
    if (piece == nullptr) return false;
    *v = piece;
    return true;
}

// Clone path: one piece of the exact size and no fixed piece before it, so "abc" takes 4 octets
// and an empty name takes 1. Only storage is placed here; the characters are copied later by the
// record's copy function.
bool NameC::layoutSample(T *v, const T *source, REDABufferManager *bm)
{
    // A null source name is refused and not treated as empty, which makes the clone of the whole
    // enclosing record fail.
    if (*source == nullptr) return false;
    // The scan goes at most one character past the limit, which is enough to tell a name of
    // exactly the maximum length (accepted) from a longer or unterminated one (refused) without
    // reading further.
    const size_t length = strnlen(*source, JIX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH + 1);
    if (length > JIX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH) return false;
    *v = static_cast<char *>(takePiece(bm, length + 1, 1));
    return *v != nullptr;
}

// Counterpart of layoutSample for sizing: it must refuse the same names and count the same length
// + 1 octets, or a block of the computed size would not fit the clone.
bool NameC::sampleSize(Meter &m, const T *source)
{
    if (*source == nullptr) return false;
    const size_t length = strnlen(*source, JIX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH + 1);
    if (length > JIX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH) return false;
    m.add(length + 1);
    return true;
}

/* ------------------------------------------------------------------------
 * Annotation values: only the wide-string arm needs storage */

namespace {

// Counted in wide characters with the terminator included, so it limits the count in the stream as
// well as the scans of a source string below.
constexpr uint32_t kWideMaxCount = JIX_CDR_TYPE_OBJECT_STRING_VALUE_MAX_LENGTH + 1;

/* Reads a value's kind; for a wide string also its octets (count x 4,
 * count at most 257), else passes over the arm. */
bool readValueStorage(JIXCdrStream *s, bool *isString, int32_t *bytes)
{
    // Reading the kind moves the stream on, so the start is kept for the arms that are passed over
    // as a whole value, kind included.
    char *const start = s->position;
    JIXCdrTypeObjectTypeKind kind = 0;
    if (!JIXCdrStream_deserializeShort(s, &kind)) return false;
    *isString = kind == JIX_CDR_TYPE_OBJECT_STRING_TYPE;
    if (!*isString) {
        // AnnotationMemberValueC::read expects to meet the kind itself, hence the step back. On
        // this path bytes is left unwritten, which is why callers set it to 0 and look at isString
        // first.
        s->position = start;
        return AnnotationMemberValueC::read(s, nullptr);
    }
    uint32_t count = 0;
    // The count is checked before the skip turns it into octets, so the result is at most 257 x 4
    // = 1028 and the callers' casts from int32_t to uint32_t lose nothing.
    if (!JIXCdrStream_lookUnsignedLong(s, &count) || count > kWideMaxCount) return false;
    return JIXCdrStream_skipWstringAndGetLength(s, kWideMaxCount, bytes) != 0;
}

}  // namespace

// Storage for the terminator of an empty wide string, counted whatever the value's kind turns out
// to be, because layoutFixed takes it before the kind is known.
void AnnotationMemberValueC::fixed(Meter &m)
{
    m.align(4);
    m.add(4);
}

bool AnnotationMemberValueC::measureStream(JIXCdrStream *s, Meter &m)
{
    bool isString = false;
    int32_t bytes = 0;
    if (!readValueStorage(s, &isString, &bytes)) return false;
    // Only a wide string adds to the fixed piece. With a count of 0 the align may still add
    // padding although layoutStream takes nothing; the measure may exceed the layout but must not
    // fall below it.
    if (isString) {
        m.align(4);
        m.add(static_cast<uint32_t>(bytes));
    }
    return true;
}

bool AnnotationMemberValueC::layoutFixed(T *v, REDABufferManager *bm)
{
    /* 4 octets (one wide character), the terminator a decoded empty
     * string writes */
    if (v->_u.string_value == nullptr) {
        // Taken only when the pointer is still null, so the record has to be zeroed beforehand and
        // a second call takes nothing more.
        v->_u.string_value = static_cast<JIXCdrTypeObjectWchar *>(takePiece(bm, 4, 4));
    }
    return v->_u.string_value != nullptr;
}

bool AnnotationMemberValueC::layoutStream(JIXCdrStream *s, T *v, REDABufferManager *bm)
{
    bool isString = false;
    int32_t bytes = 0;
    if (!readValueStorage(s, &isString, &bytes)) return false;
    // Both cases keep the piece from layoutFixed: other kinds need no text storage, and an empty
    // string fits its 4 octets.
    if (!isString || bytes == 0) return true;
    auto *piece =
        static_cast<JIXCdrTypeObjectWchar *>(takePiece(bm, static_cast<uint32_t>(bytes), 4));
    if (piece == nullptr) return false;
    // Set only after the piece was obtained. The fixed 4 octets stay used in the block, which is
    // why measuring counts them as well as the string's own octets.
    v->_u.string_value = piece;
    return true;
}

// Works from the source's kind, as the target is not filled in yet. A null text counts as an empty
// string and gets 4 octets, unlike a null name, which is refused.
bool AnnotationMemberValueC::layoutSample(T *v, const T *source, REDABufferManager *bm)
{
    if (source->_d != JIX_CDR_TYPE_OBJECT_STRING_TYPE) return true;
    uint32_t length = 0;
    const JIXCdrTypeObjectWchar *text = source->_u.string_value;
    while (text != nullptr && length < kWideMaxCount && text[length] != 0) ++length;
    // The scan stops at 257 characters, so reaching that count means no terminator was found
    // within the limit. A text of 256 characters still passes and takes 4 x 257 = 1028 octets.
    if (length >= kWideMaxCount) return false;
    v->_u.string_value = static_cast<JIXCdrTypeObjectWchar *>(takePiece(bm, 4u * (length + 1), 4));
    return v->_u.string_value != nullptr;
}

// Repeats the scan and the limit of layoutSample so that both accept the same values. The align
// before the add mirrors the alignment of 4 at which the piece is taken.
bool AnnotationMemberValueC::sampleSize(Meter &m, const T *source)
{
    if (source->_d != JIX_CDR_TYPE_OBJECT_STRING_TYPE) return true;
    uint32_t length = 0;
    const JIXCdrTypeObjectWchar *text = source->_u.string_value;
    while (text != nullptr && length < kWideMaxCount && text[length] != 0) ++length;
    if (length >= kWideMaxCount) return false;
    m.align(4);
    m.add(4u * (length + 1));
    return true;
}

/* ------------------------------------------------------------------------
 * The library element */

void ElementC::fixed(Meter &m)
{
// Each arm is measured on a meter of its own starting at 0, and the sum over the arms is added,
// not the largest: layoutFixed gives storage to every arm it names before the element's kind is
// known. The arm list hands four arguments to each such macro, which uses only the ones it needs.
#define FIXED_ARM(KIND, ARM, RECORD, ID)   \
    {                                      \
        Meter arm(0);                      \
        CodecOf<RECORD>::type::fixed(arm); \
        m.add(arm.result());               \
    }
    JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(FIXED_ARM)
#undef FIXED_ARM
}

bool ElementC::measureStream(JIXCdrStream *s, Meter &m)
{
    JIXCdrTypeObjectTypeLibraryElementKind kind = 0;
    // The arm is measured from inside the walk, on the same stream and meter. The callback chooses
    // by its own argument, so kind is not read here, and a kind outside the arm list returns
    // false.
    return walkElement(s, &kind, [&](JIXCdrTypeObjectTypeLibraryElementKind arm) {
        switch (arm) {
            // clang-format off
#define MEASURE_ARM(KIND, ARM, RECORD, ID) \
    case KIND: return CodecOf<RECORD>::type::measureStream(s, m);
        JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(MEASURE_ARM)
#undef MEASURE_ARM
        // clang-format on
        default: return false;
        }
    });
}

// The && chain ends at the first piece that cannot be taken, leaving the later arms without
// storage, so an element for which this returns false must not be decoded into. An arm added to
// the list in fixed() needs its line here too.
bool ElementC::layoutFixed(T *v, REDABufferManager *bm)
{
    auto &u = v->_u;
    return CodecOf<TO(AliasType)>::type::layoutFixed(&u.alias_type, bm) &&
           CodecOf<TO(AnnotationType)>::type::layoutFixed(&u.annotation_type, bm) &&
           CodecOf<TO(ArrayType)>::type::layoutFixed(&u.array_type, bm) &&
           CodecOf<TO(BitSetType)>::type::layoutFixed(&u.bitset_type, bm) &&
           CodecOf<TO(EnumerationType)>::type::layoutFixed(&u.enumeration_type, bm) &&
           CodecOf<TO(MapType)>::type::layoutFixed(&u.map_type, bm) &&
           CodecOf<TO(SequenceType)>::type::layoutFixed(&u.sequence_type, bm) &&
           CodecOf<TO(StringType)>::type::layoutFixed(&u.string_type, bm) &&
           CodecOf<TO(StructureType)>::type::layoutFixed(&u.structure_type, bm) &&
           CodecOf<TO(UnionType)>::type::layoutFixed(&u.union_type, bm) &&
           CodecOf<TO(Module)>::type::layoutFixed(&u.mod, bm);
}

// Same walk as measureStream, but it gives the arm found in the stream its real storage. The other
// arms keep what layoutFixed gave them.
bool ElementC::layoutStream(JIXCdrStream *s, T *v, REDABufferManager *bm)
{
    JIXCdrTypeObjectTypeLibraryElementKind kind = 0;
    return walkElement(s, &kind, [&](JIXCdrTypeObjectTypeLibraryElementKind arm) {
        switch (arm) {
            // clang-format off
#define LAYOUT_ARM(KIND, ARM, RECORD, ID) \
    case KIND: return CodecOf<RECORD>::type::layoutStream(s, &v->_u.ARM, bm);
        JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(LAYOUT_ARM)
#undef LAYOUT_ARM
        // clang-format on
        default: return false;
        }
    });
}

// Unlike the stream path, only the arm selected by the source's _d gets storage. The target's _d
// is neither read nor set here, so the copy that follows must use the same source.
bool ElementC::layoutSample(T *v, const T *source, REDABufferManager *bm)
{
    switch (source->_d) {
#define SAMPLE_ARM(KIND, ARM, RECORD, ID) \
    case KIND: return CodecOf<RECORD>::type::layoutSample(&v->_u.ARM, &source->_u.ARM, bm);
        JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(SAMPLE_ARM)
#undef SAMPLE_ARM
    default: return true; /* no arm: nothing to lay out */
    }
}

// Has to select by the same _d and the same arm list as layoutSample; a kind without an arm counts
// nothing there and here.
bool ElementC::sampleSize(Meter &m, const T *source)
{
    switch (source->_d) {
#define SIZE_ARM(KIND, ARM, RECORD, ID) \
    case KIND: return CodecOf<RECORD>::type::sampleSize(m, &source->_u.ARM);
        JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(SIZE_ARM)
#undef SIZE_ARM
    default: return true;
    }
}

/* ------------------------------------------------------------------------
 * The type library (a final record: tolerant of a cut at the end) */

void TypeLibraryC::fixed(Meter &) {}

// The guard is taken before the first field is walked and lives until the walk returns, so
// libraries nested inside this one are walked while it is still held. When ok is false the library
// is refused with nothing read. All four walks below and here use it, so a nesting refused by one
// is refused by the others.
bool TypeLibraryC::measureStream(JIXCdrStream *s, Meter &m)
{
    LibraryDepthGuard guard;
    return guard.ok && LibraryFieldsC::measureStream(s, m);
}

// Takes nothing because fixed() counts nothing; the two have to change together.
bool TypeLibraryC::layoutFixed(T *, REDABufferManager *) { return true; }

bool TypeLibraryC::layoutStream(JIXCdrStream *s, T *v, REDABufferManager *bm)
{
    LibraryDepthGuard guard;
    return guard.ok && LibraryFieldsC::layoutStream(s, v, bm);
}

// The guard applies to a source in memory as well, since this recursion follows the nesting of the
// source just as the stream walks follow the nesting of the data.
bool TypeLibraryC::layoutSample(T *v, const T *source, REDABufferManager *bm)
{
    LibraryDepthGuard guard;
    return guard.ok && LibraryFieldsC::layoutSample(v, source, bm);
}

bool TypeLibraryC::sampleSize(Meter &m, const T *source)
{
    LibraryDepthGuard guard;
    return guard.ok && LibraryFieldsC::sampleSize(m, source);
}

}  // namespace jix_cdr_typeobject_plugin

/* ------------------------------------------------------------------------
 * The exported operations */

namespace {

/* Runs step over the record at the stream's position: reads an
 * encapsulation header first when asked (origin behind it, restored), so
 * the record is walked in the byte order the header names, as the decoder
 * reads it; the stream's own order and encapsulation fields are put back
 * afterwards. */
template <class Step>
int overRecord(JIXCdrStream *s, int includeEncapsulation, int deserializeSample, Step step)
{
    // A null stream fails even when both flags are clear. The stream's position is not saved here:
    // after a successful step it stays behind the record, and a caller that wants to read the
    // record again must rewind it.
    if (s == nullptr) return 0;
    char *const origin = s->alignmentOrigin;
    const int32_t swapBytes = s->swapBytes;
    const uint8_t endian = s->endian;
    const uint16_t encapsulationId = s->encapsulationId;
    const uint16_t encapsulationOptions = s->encapsulationOptions;
    int ok = 1;
    if (includeEncapsulation) ok = JIXCdrStream_deserializeEncapsulationHeader(s);
    // With deserializeSample clear the step does not run and the result is still 1, so whatever
    // the step would have written, such as the size, keeps the caller's value.
    if (ok && deserializeSample && !step()) ok = 0;
    // Without a header nothing was changed, so there is nothing to put back. The byte order fields
    // are restored after a failure too, whereas the alignment origin is restored only on success.
    if (includeEncapsulation) {
        s->swapBytes = swapBytes;
        s->endian = endian;
        s->encapsulationId = encapsulationId;
        s->encapsulationOptions = encapsulationOptions;
        if (ok) s->alignmentOrigin = origin;
    }
    return ok;
}

/* Names and annotation values leave their fixed piece to the record that
 * holds them; measured or laid out on their own they take it themselves. */
template <class X>
constexpr bool kHeldStorage = std::is_same<typename X::Codec, NameC>::value ||
                              std::is_same<typename X::Codec, AnnotationMemberValueC>::value;

// Counts the record itself ahead of its pieces, in the order takeRecord and the layout take them.
// With skipRecord set, neither its size nor its alignment is counted, for a record whose storage
// lies elsewhere.
template <class X>
void countRecord(Meter &m, int skipRecord)
{
    if (skipRecord) return;
    m.align(static_cast<uint32_t>(X::recordAlignment));
    m.add(X::recordSize);
}

/* Zero-fills the arena and takes the record, its first piece. */
template <class R>
R *takeRecord(REDABufferManager *bm)
{
    // The capacity is signed: a value of -1 cast to size_t would become a huge length for memset,
    // so negative values are turned away first.
    if (bm == nullptr || bm->buffer == nullptr || bm->capacity < 0) return nullptr;
    // Layout depends on this fill: the null tests in the layoutFixed functions read a pointer that
    // is not null as storage already taken. The whole capacity is cleared, which also covers
    // records that later pieces hold.
    memset(bm->buffer, 0, static_cast<size_t>(bm->capacity));
    return static_cast<R *>(takePiece(bm, sizeof(R), 8));
}

}  // namespace

// Five operations for a record R. The minimum size counts the record and its fixed pieces only.
// The stream size and stream layout add the fixed piece themselves just for names and annotation
// values, because other codecs see to their own; testing kHeldStorage in both keeps them in step.
// The size is written only on success, and a total that reaches the unbounded mark is a failure.
// The layout functions expect a sample whose pointers are null or valid, and they place storage
// without filling in values.
#define DEFINE_BUFFER_COMMON(R)                                                                   \
    uint32_t R##Plugin_get_deserialized_sample_min_size(void *, uint32_t current_offset,          \
                                                        int skip_record)                          \
    {                                                                                             \
        Meter m(current_offset);                                                                  \
        countRecord<Export_##R>(m, skip_record);                                                  \
        Export_##R::Codec::fixed(m);                                                              \
        return m.result();                                                                        \
    }                                                                                             \
    int R##Plugin_get_deserialized_sample_size(void *, uint32_t *size, int include_encapsulation, \
                                               int deserialize_sample, uint32_t current_offset,   \
                                               int skip_record, JIXCdrStream *stream, void *)     \
    {                                                                                             \
        if (size == nullptr) return 0;                                                            \
        return overRecord(stream, include_encapsulation, deserialize_sample, [&] {                \
            Meter m(current_offset);                                                              \
            countRecord<Export_##R>(m, skip_record);                                              \
            if (kHeldStorage<Export_##R>) Export_##R::Codec::fixed(m);                            \
            if (!Export_##R::Codec::measureStream(stream, m) ||                                   \
                m.result() == JIX_CDR_SIZE_UNBOUNDED) {                                           \
                return false;                                                                     \
            }                                                                                     \
            *size = m.result();                                                                   \
            return true;                                                                          \
        });                                                                                       \
    }                                                                                             \
    int R##Plugin_initialize_deserialization_buffer_pointers(                                     \
        void *, R *sample, REDABufferManager *buffer_manager, void *)                             \
    {                                                                                             \
        if (sample == nullptr || buffer_manager == nullptr) return 0;                             \
        return Export_##R::Codec::layoutFixed(sample, buffer_manager) ? 1 : 0;                    \
    }                                                                                             \
    int R##Plugin_initialize_deserialization_buffer_pointers_from_stream(                         \
        void *, R *sample, int include_encapsulation, int deserialize_sample,                     \
        REDABufferManager *buffer_manager, JIXCdrStream *stream, void *)                          \
    {                                                                                             \
        if (sample == nullptr || buffer_manager == nullptr) return 0;                             \
        return overRecord(stream, include_encapsulation, deserialize_sample, [&] {                \
            if (kHeldStorage<Export_##R> &&                                                       \
                !Export_##R::Codec::layoutFixed(sample, buffer_manager)) {                        \
                return false;                                                                     \
            }                                                                                     \
            return Export_##R::Codec::layoutStream(stream, sample, buffer_manager);               \
        });                                                                                       \
    }                                                                                             \
    int R##Plugin_initialize_deserialization_buffer_pointers_from_sample(                         \
        void *, R *sample, REDABufferManager *buffer_manager, const R *source)                    \
    {                                                                                             \
        if (sample == nullptr || buffer_manager == nullptr || source == nullptr) return 0;        \
        return Export_##R::Codec::layoutSample(sample, source, buffer_manager) ? 1 : 0;           \
    }

// Adds the two operations that build a whole record inside the caller's block. Both take the
// record first, then its storage, then fill it: cloning copies from the source, decoding walks the
// stream twice, once for the layout and once for the values, so position, origin and the
// chosen-header mark are reset in between. The result lives in the manager's buffer and is valid
// only as long as that is. *sample is set before the layout, so after a failure it may point at an
// unfinished record; the return value has to be checked first.
#define DEFINE_BUFFER_COMPOSITE(R)                                                                 \
    DEFINE_BUFFER_COMMON(R)                                                                        \
    int R##Plugin_clone_to_buffer(void *endpoint_data, R **sample, const R *source,                \
                                  REDABufferManager *buffer_manager)                               \
    {                                                                                              \
        if (sample == nullptr || source == nullptr) return 0;                                      \
        R *record = takeRecord<R>(buffer_manager);                                                 \
        if (record == nullptr) return 0;                                                           \
        *sample = record;                                                                          \
        return R##Plugin_initialize_deserialization_buffer_pointers_from_sample(                   \
                   endpoint_data, record, buffer_manager, source) &&                               \
               R##_copy(record, source);                                                           \
    }                                                                                              \
    int R##Plugin_deserialize_to_buffer(void *endpoint_data, R **sample, int *,                    \
                                        JIXCdrStream *stream, int deserialize_encapsulation,       \
                                        int deserialize_sample, REDABufferManager *buffer_manager, \
                                        void *qos)                                                 \
    {                                                                                              \
        if (sample == nullptr || stream == nullptr) return 0;                                      \
        R *record = takeRecord<R>(buffer_manager);                                                 \
        if (record == nullptr) return 0;                                                           \
        *sample = record;                                                                          \
        char *const start = stream->position;                                                      \
        char *const origin = stream->alignmentOrigin;                                              \
        if (!R##Plugin_initialize_deserialization_buffer_pointers_from_stream(                     \
                endpoint_data, record, deserialize_encapsulation, deserialize_sample,              \
                buffer_manager, stream, qos)) {                                                    \
            return 0;                                                                              \
        }                                                                                          \
        /* the decode reads the record where the layout read it */                                 \
        stream->position = start;                                                                  \
        stream->alignmentOrigin = origin;                                                          \
        stream->parameterHeaderChosen = 0;                                                         \
        return R##Plugin_deserialize_sample(endpoint_data, record, stream,                         \
                                            deserialize_encapsulation, deserialize_sample, qos);   \
    }

extern "C" {

// Value records get the sizing and layout operations only; cloning and decoding into a block exist
// just for the records of the second list, whose macro already includes the common part. A record
// must therefore not appear in both lists, or its functions would be defined twice.
JIX_CDR_TYPE_OBJECT_PLUGIN_VALUE_RECORDS(DEFINE_BUFFER_COMMON)
JIX_CDR_TYPE_OBJECT_RECORDS(DEFINE_BUFFER_COMPOSITE)

int JIXCdrTypeObjectPlugin_get_buffer_size_from_sample(const JIXCdrTypeObject *source,
                                                       uint32_t *size)
{
    // Gives the capacity that JIXCdrTypeObjectPlugin_clone_to_buffer needs for this source:
    // counting starts at offset 0 and includes the record, which the clone takes from the same
    // block.
    if (source == nullptr || size == nullptr) return 0;
    Meter m(0);
    countRecord<Export_JIXCdrTypeObject>(m, 0);
    // Fails for a source the clone would refuse as well, for example one with a null name or a
    // wide string of 257 characters, and for a total past the 32-bit range. *size is then left as
    // it was.
    if (!Export_JIXCdrTypeObject::Codec::sampleSize(m, source) ||
        m.result() == JIX_CDR_SIZE_UNBOUNDED) {
        return 0;
    }
    *size = m.result();
    return 1;
}

}  // extern "C"
