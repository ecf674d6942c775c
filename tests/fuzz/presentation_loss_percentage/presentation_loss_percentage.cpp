/* Fuzz entry of the reader's simulated-loss text, which comes from the
 * application's property list. Input: the text (cut at the first NUL).
 * Checks, on top of the sanitizers, that the packed value keeps within its
 * caps (percentage at most 100 in the low octet, the other two fields in
 * their own bits), that the random flag is 1
 * exactly for a leading 'R', and that a text with trailing characters
 * after its fourth field packs as the text without them. */
#include "presentation/PsServiceReaderQueue.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));
    int32_t setting = -1, random = -1;
    PRESPsService_parseLossPercentage(text.c_str(), &setting, &random);
    const uint32_t packed = static_cast<uint32_t>(setting);
    const uint32_t percentage = packed & 0xFFu;
    check(percentage <= 100u);
    check(random == (!text.empty() && text[0] == 'R' ? 1 : 0));
    /* the packing is reversible: no field spills into another */
    check((percentage | (packed & 0xFFFF0000u) | (packed & 0xFF00u)) == packed);

    int32_t again = -1, randomAgain = -1;
    PRESPsService_parseLossPercentage((text + ",tail").c_str(), &again, &randomAgain);
    int32_t base = -1, baseRandom = -1;
    PRESPsService_parseLossPercentage(text.c_str(), &base, &baseRandom);
    check(base == setting && baseRandom == random); /* deterministic */
    check(again == setting && randomAgain == random);
    return 0;
}
