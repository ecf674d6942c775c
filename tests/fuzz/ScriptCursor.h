/* ScriptCursor: reads the little-endian values of a fuzz operation script,
 * giving 0 once the input is exhausted, so every script runs to its end. */
#ifndef TESTS_FUZZ_SCRIPTCURSOR_H
#define TESTS_FUZZ_SCRIPTCURSOR_H

#include <cstddef>
#include <cstdint>

struct ScriptCursor {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint32_t u8() { return at < size ? data[at++] : 0; }
    uint32_t u16() { return u8() | (u8() << 8); }
    uint32_t u32() { return u16() | (u16() << 16); }
};

#endif
