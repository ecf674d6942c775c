/* Fuzz entry: reads the input as a stored inline-QoS list the way writer-
 * side filtering takes the related identity and GUIDs out of it (a list a
 * database row may bring back). Byte 0 selects the byte order (bit 0: big
 * endian); the rest is the list, in a buffer of exactly its size. The walk
 * must stay inside the list and report 0 or 1. */
#include "presentation/WriterHistoryDriver.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    std::vector<char> list(data + 1, data + size);
    PRESWriterHistoryDriverFilterInput input;
    PRESWriterHistoryDriverFilterInput_initialize(&input);
    const int ok = PRESWriterHistoryDriver_readFilterInput(
        &input, list.empty() ? nullptr : list.data(), static_cast<int32_t>(list.size()), data[0] & 1);
    if (ok != 0 && ok != 1) __builtin_trap();
    return 0;
}
