/* Fuzz entry: a script of sequence-number window operations (reset, shift,
 * merge of wire bitmaps, set/get, counts, wire pieces) applied to the window
 * and to a plain model; any disagreement traps. */
#include "../BitmapModel.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string error = bitmap_model::runScript(data, size);
    if (!error.empty()) {
        std::fprintf(stderr, "bitmap disagrees with the model: %s\n",
                     error.c_str());
        __builtin_trap();
    }
    return 0;
}
