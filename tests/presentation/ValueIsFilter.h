/* ValueIsFilter: the content filter "id = N [OR id = M ...]" over a
 * sample whose first 32-bit word is its value (class VALUE_IS), the
 * expressions the multi-channel tests give their channels and readers,
 * on the sample or on its serialized form.
 * Threads: the functions are stateless (any thread).
 * Ownership: the compiled filter (the accepted values) is heap-held and
 * freed by finalize; a compile takes the previous filter it is handed
 * only when it compiles (a failed one leaves it to the caller). */
#ifndef TESTS_PRESENTATION_VALUEISFILTER_H
#define TESTS_PRESENTATION_VALUEISFILTER_H

#include "presentation/ContentFilterType.h"
#include "cdr/CdrPrimitive.h"
#include "cdr/CdrStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

namespace valueis {

constexpr const char *kFilterClass = "VALUE_IS";

inline void *compile(int32_t, void *, const char *expression, const char **, int32_t, void *,
                     const char *, void *previous, int32_t *error)
{
    auto *values = new std::set<uint32_t>;
    for (const char *at = std::strchr(expression, '='); at != nullptr; at = std::strchr(at + 1, '=')) {
        values->insert(static_cast<uint32_t>(std::strtoul(at + 1, nullptr, 10)));
    }
    *error = values->empty() ? 1 : 0;
    if (*error) {
        delete values;
        return nullptr;
    }
    delete static_cast<std::set<uint32_t> *>(previous);
    return values;
}
inline int evaluate(int32_t, void *, void *compiled, const void *sample, const void *)
{
    const auto *values = static_cast<const std::set<uint32_t> *>(compiled);
    return values->count(*static_cast<const uint32_t *>(sample)) != 0 ? 1 : 0;
}
inline void finalize(int32_t, void *, void *compiled)
{
    delete static_cast<std::set<uint32_t> *>(compiled);
}

inline PRESContentFilterTypeFunctions functions()
{
    PRESContentFilterTypeFunctions f = {};
    f.compile = compile;
    f.evaluate = evaluate;
    f.finalize = finalize;
    return f;
}

/* The same filter over a sample's serialized form (the value as the
 * stream's first 32-bit word, in the stream's byte order). */
inline int evaluateSerialized(int32_t, void *, void *compiled, const void *stream, const void *)
{
    auto *s = static_cast<JIXCdrStream *>(const_cast<void *>(stream));
    uint32_t value = 0;
    if (!JIXCdrStream_deserializePrimitiveArray(s, &value, 1, JIX_CDR_PRIMITIVE_UNSIGNED_LONG)) {
        return 0;
    }
    return static_cast<const std::set<uint32_t> *>(compiled)->count(value) != 0 ? 1 : 0;
}

/* The filter for a type without a sample it can read (dynamic data): the
 * serialized-data evaluation only. */
inline PRESContentFilterTypeFunctions serializedFunctions()
{
    PRESContentFilterTypeFunctions f = functions();
    f.evaluate = nullptr;
    f.evaluateOnSerialized = evaluateSerialized;
    return f;
}

/* Base's fixture with the class registered on its participant for the
 * test's life (Base's SetUp makes participant and worker, its TearDown
 * takes them down). */
template <class Base>
class Registered : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        if (this->HasFatalFailure()) return;
        const PRESContentFilterTypeFunctions f = functions();
        int reason = 0;
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(this->participant, &reason,
                                                              kFilterClass, &f, 0, this->worker));
        registered = true;
    }
    void TearDown() override
    {
        if (registered) {
            int reason = 0;
            void *object = nullptr;
            EXPECT_TRUE(PRESParticipant_unregisterContentFilterType(
                this->participant, &reason, kFilterClass, &object, this->worker));
        }
        Base::TearDown();
    }
    bool registered = false;
};

}  // namespace valueis

#endif
