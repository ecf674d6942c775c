/* Fuzz entry: reads the input as the inline QoS of a received DATA the way
 * a reader's service takes strength, deadline, latency budget, lifespan and
 * partition from it. Byte 0 bit 0 selects the byte order (set: little
 * endian, the sample's E flag); the rest is the parameter list, in a buffer
 * of exactly its size. A registered partition must be a record of the
 * partition table; it is released again so that a run keeps nothing. */
#include "presentation/PsServiceReaderDelivery.h"

#include "../ServiceFuzzWorld.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

/* One service with a partition table, made once. */
ServiceFuzzWorld &world()
{
    static ServiceFuzzWorld w = ServiceFuzzWorld_make(
        [](PRESPsServiceProperty *p) { p->maxPartitionCumulativeCharacters = 256; });
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    ServiceFuzzWorld &w = world();
    std::vector<char> list(data + 1, data + size);
    MIGGeneratorSample sample;
    std::memset(&sample, 0, sizeof sample);
    sample.flags = static_cast<uint8_t>(0x2 | (data[0] & 1));
    sample.inlineQos = {static_cast<int32_t>(list.size()), list.empty() ? nullptr : list.data()};
    uint32_t flags = 0;
    PRESPsServiceInlineQos qos;
    std::memset(&qos, 0, sizeof qos);
    qos.partition = REDA_WEAK_REFERENCE_INVALID;
    const int ok = PRESPsService_readerDeserializeInlineQos(w.service, &flags, &sample, &qos,
                                                            w.worker);
    if (ok != 0 && ok != 1) __builtin_trap();
    if (flags & PRES_INLINE_QOS_FLAG_PARTITION) {
        if (!PRESPsQosTable_removePartition(w.service, &qos.partition, w.worker)) __builtin_trap();
    }
    ServiceFuzzWorld_cleanup(w);
    return 0;
}
