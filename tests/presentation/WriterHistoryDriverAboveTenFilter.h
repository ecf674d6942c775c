/* A writer history driver filter that passes the samples whose value (one
 * unsigned long) is above 10, on the sample or on its serialized form, and
 * counts its calls. */
#ifndef TESTS_PRESENTATION_WRITERHISTORYDRIVERABOVETENFILTER_H
#define TESTS_PRESENTATION_WRITERHISTORYDRIVERABOVETENFILTER_H

#include "WriterHistoryDriverTestSupport.h"

namespace whdtest {
namespace aboveten {

/* Values above 10 pass; calls are counted. */
inline int g_calls = 0;
inline int above(int32_t, void *, void *, const void *sample, const PRESFilterSampleInfo *)
{
    ++g_calls;
    return *static_cast<const uint32_t *>(sample) > 10;
}
inline int aboveSerialized(int32_t c, void *u, void *f, JIXCdrStream *stream,
                           const PRESFilterSampleInfo *i)
{
    uint32_t value = 0;
    if (!JIXCdrStream_deserializePrimitiveArray(stream, &value, 1,
                                                JIX_CDR_PRIMITIVE_UNSIGNED_LONG)) {
        return 0;
    }
    return above(c, u, f, &value, i);
}
inline const PRESWriterHistoryDriverFilter kFilter = {0,       nullptr, above, aboveSerialized,
                                                      nullptr, 1};

}  // namespace aboveten
}  // namespace whdtest

#endif
