/* Fuzz entry for the flat buffer of sequence-number interval lists, the form
 * read back from a database column. The first byte chooses the list's mode
 * (bit 0: ordered) and whether it already holds intervals (bit 1); the rest
 * is the buffer. A buffer that is read must leave a canonical list: ordered,
 * disjoint, first <= last, and writing it out and reading that back must give
 * the same bytes. */
#include "datastruct/SequenceNumberIntervalList.h"

#include "datastruct/RedaLog.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

void checkCanonical(const REDASequenceNumberIntervalList *list)
{
    const REDASequenceNumberInterval *previous = nullptr;
    int count = 0;
    for (const REDASkiplistNode *node = list->_skiplist.head->forward[0]; node != nullptr;
         node = node->forward[0], ++count) {
        const auto *interval = static_cast<const REDASequenceNumberInterval *>(node->userData);
        check(REDASequenceNumber_compare(&interval->first, &interval->last) <= 0);
        if (previous != nullptr) {
            REDASequenceNumber next = previous->last;
            REDASequenceNumber_plusplus(&next);
            /* No user data here, so touching intervals must have merged. */
            check(REDASequenceNumber_compare(&next, &interval->first) < 0);
        }
        previous = interval;
    }
    check(count == REDASequenceNumberIntervalList_getIntervalCount(list));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* Refused records are expected; their log lines would only slow the
     * fuzzer down. */
    REDALog_setBitmaps(0, 0);
    if (size == 0) return 0;
    const int mode = data[0];
    ++data;
    --size;
    if (size > 64 * 1024) return 0;

    REDASkiplistDescription description;
    if (!REDASkiplist_newDefaultAllocator(&description, 8, 64)) return 0;
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    REDAFastBufferPool *pool =
        REDAFastBufferPool_new(sizeof(REDASequenceNumberInterval), 8, &property);
    REDASequenceNumberIntervalList list, copy;
    check(pool != nullptr);
    check(REDASequenceNumberIntervalList_initialize(&list, &description, pool, nullptr,
                                                    mode & 1));
    check(REDASequenceNumberIntervalList_initialize(&copy, &description, pool, nullptr,
                                                    mode & 1));
    if (mode & 2) {
        REDASequenceNumber one = {0, 5}, two = {0, 9};
        check(REDASequenceNumberIntervalList_assertInterval(&list, nullptr, &one, &two, nullptr,
                                                            nullptr));
    }
    /* A private copy, so the reader cannot lean on bytes past the end. */
    std::vector<char> bytes(data, data + size);
    REDABuffer in = {static_cast<int32_t>(size), bytes.empty() ? nullptr : bytes.data()};
    int read = REDASequenceNumberIntervalList_fromBuffer(&list, &in);
    checkCanonical(&list);
    if (read) {
        int count = REDASequenceNumberIntervalList_getIntervalCount(&list);
        std::vector<char> out(size_t(count) * 16 + 16);
        REDABuffer written = {0, out.data()};
        check(REDASequenceNumberIntervalList_toBuffer(&list, &written, count * 16, 1, 0));
        check(written.length == count * 16);
        check(REDASequenceNumberIntervalList_fromBuffer(&copy, &written));
        std::vector<char> again(out.size());
        REDABuffer rewritten = {0, again.data()};
        check(REDASequenceNumberIntervalList_toBuffer(&copy, &rewritten, count * 16, 1, 0));
        check(rewritten.length == written.length &&
              std::memcmp(out.data(), again.data(), size_t(written.length)) == 0);
    }
    REDASequenceNumberIntervalList_finalize(&copy);
    REDASequenceNumberIntervalList_finalize(&list);
    REDAFastBufferPool_delete(pool);
    REDASkiplist_deleteDefaultAllocator(&description);
    return 0;
}
