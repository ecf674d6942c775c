/* ValueIsFilter: the content filter "id = N [OR id = M ...]" over a
 * sample whose first 32-bit word is its value (class VALUE_IS), the
 * expressions the multi-channel tests give their channels and readers.
 * Threads: the functions are stateless (any thread).
 * Ownership: the compiled filter (the accepted values) is heap-held and
 * freed by finalize. */
#ifndef TESTS_PRESENTATION_VALUEISFILTER_H
#define TESTS_PRESENTATION_VALUEISFILTER_H

#include "presentation/ContentFilterType.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

namespace valueis {

constexpr const char *kFilterClass = "VALUE_IS";

inline void *compile(int32_t, void *, const char *expression, const char **, int32_t, void *,
                     const char *, void *previous, int32_t *error)
{
    delete static_cast<std::set<uint32_t> *>(previous);
    auto *values = new std::set<uint32_t>;
    for (const char *at = std::strchr(expression, '='); at != nullptr; at = std::strchr(at + 1, '=')) {
        values->insert(static_cast<uint32_t>(std::strtoul(at + 1, nullptr, 10)));
    }
    *error = values->empty() ? 1 : 0;
    if (*error) {
        delete values;
        return nullptr;
    }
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

}  // namespace valueis

#endif
