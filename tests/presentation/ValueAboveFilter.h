/* ValueAboveFilter: the content filter "x > N" over a sample whose first
 * 32-bit word is its value (class VALUE_ABOVE), and the sample information
 * of a topic-query request naming the writer that sent it, for tests that
 * hand topic queries to a writer's service as its service-request channel
 * would. Threads: the filter functions are stateless (any thread).
 * Ownership: the compiled filter is N itself; nothing is allocated. */
#ifndef TESTS_PRESENTATION_VALUEABOVEFILTER_H
#define TESTS_PRESENTATION_VALUEABOVEFILTER_H

#include "presentation/ContentFilterType.h"
#include "presentation/PsReaderQueue.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace valueabove {

constexpr const char *kFilterClass = "VALUE_ABOVE";

inline void *compile(int32_t, void *, const char *expression, const char **, int32_t, void *,
                     const char *, void *, int32_t *error)
{
    const char *gt = std::strchr(expression, '>');
    *error = gt == nullptr ? 1 : 0;
    return gt == nullptr
               ? nullptr
               : reinterpret_cast<void *>(static_cast<uintptr_t>(std::strtoul(gt + 1, nullptr, 10)));
}
inline int evaluate(int32_t, void *, void *compiled, const void *sample, const void *)
{
    return *static_cast<const uint32_t *>(sample) > reinterpret_cast<uintptr_t>(compiled) ? 1 : 0;
}
inline void finalize(int32_t, void *, void *) {}

/* The filter's functions. */
inline PRESContentFilterTypeFunctions functions()
{
    PRESContentFilterTypeFunctions f = {};
    f.compile = compile;
    f.evaluate = evaluate;
    f.finalize = finalize;
    return f;
}

/* Sets info's publication handle to writer (its four words, most
 * significant octet first). */
inline void setPublicationHandle(PRESLoanedSampleInfo *info, const MIGRtpsGuid &writer)
{
    const uint32_t words[4] = {writer.hostId, writer.appId, writer.instanceId, writer.objectId};
    for (int w = 0; w < 4; ++w) {
        for (int i = 0; i < 4; ++i) {
            info->publicationHandle.value[4 * w + i] = static_cast<uint8_t>(words[w] >> (24 - 8 * i));
        }
    }
}

}  // namespace valueabove

#endif
