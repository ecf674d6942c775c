/* Fuzz entry of the buffer-mode grammar, which reads the buffer_get_mode,
 * buffer_return_mode and zero_copy texts of a writer's properties. Input:
 * up to three NUL-separated texts, in that order (a missing part is
 * absent). Checks, on top of the sanitizers, that the ids of the entries
 * never change, that the mode flags stay 0 or 1, and that a failed parse
 * is reported as 0. */
#include "presentation/PsServiceEndpointSettings.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            if (parts.size() == 3) break;
            parts.emplace_back();
            continue;
        }
        parts.back().push_back(static_cast<char>(data[i]));
    }
    const char *texts[3] = {nullptr, nullptr, nullptr};
    for (size_t i = 0; i < parts.size(); ++i) texts[i] = parts[i].c_str();

    PRESPsServiceEncapsulationInfo entries[4] = {
        {0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {0xFFFF, 0, 0, 0}};
    const int ok = PRESPsService_parseBufferModes(entries, 4, texts[0], texts[1], texts[2]);
    if (ok != 0 && ok != 1) std::abort();
    const uint16_t ids[4] = {0, 1, 2, 0xFFFF};
    for (int i = 0; i < 4; ++i) {
        if (entries[i].id != ids[i]) std::abort();
        if (entries[i].lazyGet != 0 && entries[i].lazyGet != 1) std::abort();
        if (entries[i].immediateReturn != 0 && entries[i].immediateReturn != 1) std::abort();
    }
    return 0;
}
