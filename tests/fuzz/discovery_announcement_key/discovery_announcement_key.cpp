/* Fuzz entry: the announcement key reader and the key-hash scan (selector
 * bit 0: 0 the reader, 1 the scan; bit 1: the endpoint GUID key instead of
 * the participant GUID), on an encapsulated list. A key the reader accepts
 * must write back to the 28-octet form and scan to its own key hash. */
#include "discovery/DiscBuiltinTopicDataPlugin.h"

#include "../DiscFuzzInput.h"
#include "rtps/RtpsParameterId.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DiscFuzzInput in;
    if (!in.parse(data, size)) return 0;
    const uint16_t keyId =
        (in.selector & 2) != 0 ? MIG_RTPS_PID_ENDPOINT_GUID : MIG_RTPS_PID_PARTICIPANT_GUID;
    if ((in.selector & 1) != 0) {
        MIGRtpsKeyHash hash = {};
        DISCBuiltinTopicDataPlugin_serializedSampleToKeyHash(&in.stream, &hash, keyId, 1);
        in.checkPosition();
        return 0;
    }
    MIGRtpsGuid guid = {};
    const int ok = DISCBuiltinTopicDataPlugin_deserializeKey(&in.stream, &guid, keyId, 1, 1);
    in.checkPosition();
    if (!ok) return 0;
    char out[DISC_BUILTIN_SERIALIZED_KEY_SIZE];
    JIXCdrStream w;
    JIXCdrStream_init(&w);
    JIXCdrStream_attachBuffer(&w, out, sizeof out);
    if (!DISCBuiltinTopicDataPlugin_serializeKey(&w, &guid, keyId, 1, 1)) __builtin_trap();
    JIXCdrStream r;
    JIXCdrStream_init(&r);
    JIXCdrStream_attachBuffer(&r, out, sizeof out);
    MIGRtpsKeyHash hash = {};
    MIGRtpsKeyHash expected = {};
    DISCBuiltinTopicDataPlugin_guidToKeyHash(&expected, &guid);
    if (!DISCBuiltinTopicDataPlugin_serializedSampleToKeyHash(&r, &hash, keyId, 1) ||
        std::memcmp(hash.value, expected.value, 16) != 0) {
        __builtin_trap();
    }
    return 0;
}
