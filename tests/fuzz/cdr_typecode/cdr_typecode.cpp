/* Fuzz entry: takes the input as a received type code, as discovery does:
 * byte 0 picks the stream's initial byte order and the pool's buffer size,
 * the rest is the stream. A type code the intake accepts is then driven
 * through every accessor (nested type codes included), equality with
 * itself, serializability, keys, inheritance, IDL printing, default samples
 * in every mode, the default discriminator and re-serialization, which must
 * give back the stored octets. The raw input is also validated in place. */
#include "cdr/CdrStream.h"
#include "cdr/TypeCode.h"
#include "datastruct/fastBuffer.h"
#include "platform/Log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int quiet(const char *) { return 0; }

void check(bool condition)
{
    if (!condition) __builtin_trap();
}

void exercise(const JIXCdrTypeCode *tc, int depth, int *budget);

void exerciseMember(const JIXCdrTypeCode *tc, uint32_t i, int depth,
                    int *budget)
{
    uint8_t flags;
    bool b;
    int16_t s16;
    int32_t s32;
    uint32_t u32;
    uint16_t reps = 0;
    (void)JIXCdrTypeCode_get_member_nameFunc(tc, i);
    JIXCdrTypeCode_get_member_flags(tc, i, &flags);
    JIXCdrTypeCode_is_member_key(tc, i, &b);
    JIXCdrTypeCode_is_member_required(tc, i, &b);
    JIXCdrTypeCode_is_member_pointer(tc, i, &b);
    JIXCdrTypeCode_get_member_bitfield_bits(tc, i, &s16);
    JIXCdrTypeCode_is_member_bitfield(tc, i, &b);
    JIXCdrTypeCode_get_member_visibility(tc, i, &s16);
    JIXCdrTypeCode_get_member_ordinal(tc, i, &s32);
    uint32_t labels = 0;
    if (JIXCdrTypeCode_get_member_label_count(tc, i, &labels)) {
        for (uint32_t j = 0; j < labels && j < 64; ++j) {
            JIXCdrTypeCode_get_member_label(tc, i, j, &s32);
        }
    }
    JIXCdrTypeCode_get_representation_count(tc, i, &reps);
    for (uint16_t r = 0; r < reps && r < 16; ++r) {
        JIXCdrTypeCode_get_representation_id(tc, i, r, &u32);
        JIXCdrTypeCode_is_representation_pointer(tc, i, r, &b);
        JIXCdrTypeCode_get_representation_bitfield_bits(tc, i, r, &s16);
        JIXCdrTypeCode_is_representation_bitfield(tc, i, r, &b);
        exercise(JIXCdrTypeCode_get_representation_type(tc, i, r), depth + 1,
                 budget);
    }
    exercise(JIXCdrTypeCode_get_member_typeFunc(tc, i), depth + 1, budget);
}

/* Every accessor on tc and, within a budget, on what it contains. */
void exercise(const JIXCdrTypeCode *tc, int depth, int *budget)
{
    if (tc == nullptr || depth > 80 || --*budget < 0) return;
    uint32_t u32;
    int32_t s32;
    int16_t s16;
    bool b;
    int indexed;
    JIXCdrTypeCode_get_kindFunc(tc, &u32);
    JIXCdrTypeCode_get_kind_ex(tc, &u32, false);
    (void)JIXCdrTypeCode_get_name(tc);
    JIXCdrTypeCode_get_length(tc, &u32);
    uint32_t dims = 0;
    if (JIXCdrTypeCode_get_array_dimension_count(tc, &dims)) {
        for (uint32_t d = 0; d < dims && d < 64; ++d) {
            JIXCdrTypeCode_get_array_dimension(tc, d, &u32);
        }
    }
    JIXCdrTypeCode_get_default_index(tc, &s32);
    JIXCdrTypeCode_get_type_modifier(tc, &s16);
    JIXCdrTypeCode_is_alias_pointer(tc, &b);
    JIXCdrTypeCode_get_extensibility_kind(tc, &u32);
    JIXCdrTypeCode_is_indexed(tc, &indexed);
    JIXCdrTypeCode_is_keyed(tc, &b);
    (void)JIXCdrTypeCode_isTypePrimitive(tc);
    (void)JIXCdrTypeCode_get_stream_length(tc);
    exercise(JIXCdrTypeCode_get_content_type(tc), depth + 1, budget);
    exercise(JIXCdrTypeCode_get_discriminator_type(tc), depth + 1, budget);
    exercise(JIXCdrTypeCode_get_concrete_base_type(tc), depth + 1, budget);
    uint32_t count = 0;
    if (JIXCdrTypeCode_get_member_countFunc(tc, &count)) {
        for (uint32_t i = 0; i < count && i < 64; ++i) {
            exerciseMember(tc, i, depth, budget);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = false;
    if (!once) {
        JIXLog_registerOnMessageMethod(quiet);
        JIXLog_registerOnDebugMessageMethod(quiet);
        once = true;
    }
    if (size < 1) return 0;
    const uint8_t options = data[0];
    std::vector<char> bytes(data + 1, data + size);
    /* 4-aligned copy for the in-place validation. */
    std::vector<uint32_t> aligned((bytes.size() + 3) / 4 + 2, 0);
    if (!bytes.empty()) std::memcpy(aligned.data(), bytes.data(), bytes.size());
    if (bytes.size() >= 6) {
        JIXCdrTypeCode_validate(
            reinterpret_cast<const JIXCdrTypeCode *>(aligned.data()),
            static_cast<int32_t>(bytes.size()), nullptr);
    }

    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth.initial = 1;
    const int bufferSize = (options & 0x2) ? 64 : 70000;
    REDAFastBufferPool *pool = REDAFastBufferPool_new(bufferSize, 8, &property);
    if (pool == nullptr) return 0;

    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, bytes.data(),
                              static_cast<int>(bytes.size()));
    stream.swapBytes = options & 0x1;
    JIXCdrTypeCode *tc = nullptr;
    const int ok = JIXCdrTypeCode_deserialize(nullptr, &tc, &stream, pool);
    check(stream.swapBytes == (options & 0x1));
    if (ok) {
        int budget = 4096;
        exercise(tc, 0, &budget);
        bool equal = false;
        /* A type code the intake accepted compares (it may hold an array
         * without dimensions, which the comparison refuses). */
        if (JIXCdrTypeCode_equal(tc, tc, &equal)) check(equal);
        int flag = 0;
        JIXCdrTypeCode_is_serializable(tc, &flag);
        JIXCdrTypeCodeUtils_type_uses_inheritance(tc, &flag);
        JIXCdrTypeCode_print_IDL(tc, 1);

        uint32_t sampleSize = 0;
        JIXCdrTypeCode_initSerializedSample(tc, false, &sampleSize, nullptr);
        uint32_t parameterizedSize = 3;
        JIXCdrTypeCode_initSerializedSample(tc, true, &parameterizedSize,
                                            nullptr);
        std::vector<char> sample(4096);
        JIXCdrStream out;
        JIXCdrStream_init(&out);
        JIXCdrStream_attachBuffer(&out, sample.data(), 4096);
        JIXCdrTypeCode_initSerializedSample(tc, false, nullptr, &out);
        const JIXCdrTypeCode *memberType = nullptr;
        int32_t discriminator = 0;
        int32_t memberId = 0;
        JIXCdrTypeCode_selectDefaultDiscriminator(tc, &memberType,
                                                  &discriminator, &memberId);

        const int32_t length = JIXCdrTypeCode_get_stream_length(tc);
        std::vector<char> again(static_cast<size_t>(length) + 8);
        JIXCdrStream_attachBuffer(&out, again.data(),
                                  static_cast<int>(again.size()));
        uint32_t maxSize = 0xffffffffu;
        if (JIXCdrTypeCode_serialize(nullptr, tc, &out, 0, 0, 1, &maxSize)) {
            check(out.position - out.buffer == length);
            check(std::memcmp(again.data(), tc, static_cast<size_t>(length)) ==
                  0);
        }
        REDAFastBufferPool_returnBuffer(pool, tc);
    }
    REDAFastBufferPool_delete(pool);
    return 0;
}
