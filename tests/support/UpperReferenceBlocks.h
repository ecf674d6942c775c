/* UpperReferenceBlocks: database limits under which weak references reach
 * their upper blocks after a few hundred. At most 100000 references and 1
 * at first make the first block 1 slot (and its tail) and block n 2^n
 * slots, so blocks 0 to 7 are full after about 255 references in use; the
 * indices of blocks 8 to 15 have the top bit set, so they are negative and
 * sort below the empty reference (index -1).
 * Threads: a constant. */
#ifndef TESTS_SUPPORT_UPPERREFERENCEBLOCKS_H
#define TESTS_SUPPORT_UPPERREFERENCEBLOCKS_H

#include "datastruct/Database.h"

inline constexpr REDADatabaseProperty JIX_TEST_UPPER_BLOCK_DATABASE = {
    {2, -1, -1}, 7, 128, 1, 100000};

#endif
