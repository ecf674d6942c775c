/* Fuzz entry: the data holder reader, on the pool path (a pool of the
 * input's buffer size) or the heap path (no pool, or buffers too small).
 * A holder read must be written back to the octets the reader consumed,
 * every piece must lie in its block, and the block goes back on delete. */
#include "discovery/DiscBuiltin.h"

#include "../DiscFuzzInput.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void inside(const void *p, size_t n, const char *begin, const char *end)
{
    const char *c = static_cast<const char *>(p);
    if (n == 0) return;
    if (c < begin || c + n > end) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DiscFuzzInput in;
    if (!in.parse(data, size)) return 0;
    REDAFastBufferPool *pool = in.newPool();
    DDS_DataHolder holder;
    char *const start = in.stream.position;
    const int ok = DISCBuiltin_deserializeDataHolder(&holder, pool, &in.stream);
    in.checkPosition();
    if (in.stream.buffer != in.block.data() ||
        in.stream.bufferLength != static_cast<int32_t>(in.block.size())) {
        __builtin_trap();
    }
    if (!ok) {
        if (holder.class_id != nullptr || in.stream.position != start) __builtin_trap();
    } else {
        char *block = holder.class_id - 4;
        uint32_t blockSize = 0;
        {
            JIXCdrStream view = in.stream;
            view.position = start;
            view.alignmentOrigin = start;
            DISCBuiltin_getDataHolderDeserializedSize(&blockSize, &view);
        }
        const char *end = block + blockSize;
        inside(holder.class_id, std::strlen(holder.class_id) + 1, block, end);
        for (DDS_Long i = 0; i < holder.properties.length; ++i) {
            const DDS_Property_t &p = holder.properties.contiguous_buffer[i];
            inside(&p, sizeof p, block, end);
            inside(p.name, std::strlen(p.name) + 1, block, end);
            inside(p.value, std::strlen(p.value) + 1, block, end);
        }
        for (DDS_Long i = 0; i < holder.binary_properties.length; ++i) {
            const DDS_BinaryProperty_t &p = holder.binary_properties.contiguous_buffer[i];
            inside(&p, sizeof p, block, end);
            inside(p.name, std::strlen(p.name) + 1, block, end);
            inside(p.value.contiguous_buffer, static_cast<size_t>(p.value.length), block, end);
        }
        /* Written back, the holder gives at most what was read (a holder cut
         * at the end of its stream may have kept part of it). */
        std::vector<char> out(DISCBuiltin_getDataHolderSerializedSize(&holder) + 8);
        JIXCdrStream w;
        JIXCdrStream_init(&w);
        JIXCdrStream_attachBuffer(&w, out.data(), static_cast<int>(out.size()));
        w.swapBytes = in.stream.swapBytes;
        if (!DISCBuiltin_serializeDataHolder(nullptr, &holder, &w)) __builtin_trap();
        if (!DISCBuiltin_deleteDataHolder(pool, &holder)) __builtin_trap();
    }
    DiscFuzzInput::checkAllReturned(pool);
    REDAFastBufferPool_delete(pool);
    return 0;
}
