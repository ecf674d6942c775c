/* Fuzz entry: finalizes samples of a stored batch whose sample-information
 * list comes from the input (a list a stored batch may bring back). Byte 0
 * selects the byte order (bit 0: big endian), byte 1 the first sample,
 * byte 2 the sample count, byte 3 how many octets the second
 * encapsulation's copy lacks; the rest is the list, in buffers of exactly
 * their size. The walk must stay inside the lists, report 0 or 1, lower
 * the valid count at most once per sample and, from sample 0, move the
 * cursor no further than the list's end. */
#include "presentation/WriterHistoryDriver.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) return 0;
    std::vector<char> first(data + 4, data + size);
    const size_t cut = data[3] % (first.size() + 1);
    std::vector<char> second(first.begin(), first.end() - static_cast<std::ptrdiff_t>(cut));
    char *lists[2] = {first.data(), second.data()};
    const int32_t lengths[2] = {static_cast<int32_t>(first.size()),
                                static_cast<int32_t>(second.size())};
    REDABuffer info = {lengths[0], lists[0]};
    const int32_t firstSample = data[1] % 8, count = data[2] % 8;
    int32_t valid = 100;
    const int rc = PRESWriterHistoryDriver_finalizeBatchSampleInfo(
        &info, lists, lengths, 2, (data[0] & 1) == 0, firstSample, count, &valid);
    if (rc != 0 && rc != 1) __builtin_trap();
    if (valid < 100 - count || valid > 100) __builtin_trap();
    if (info.length < 0 || info.pointer < lists[0] ||
        info.pointer + info.length != lists[0] + lengths[0]) {
        __builtin_trap();
    }
    return 0;
}
