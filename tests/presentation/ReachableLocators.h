/* ReachableLocators: a reachable-locator list over nodes it keeps, as the
 * remote endpoint operations take one. Layer: tests (presentation).
 * Threads: the test's thread. */
#ifndef TESTS_PRESENTATION_REACHABLELOCATORS_H
#define TESTS_PRESENTATION_REACHABLELOCATORS_H

#include "netio/Locator.h"

#include <cstring>
#include <vector>

namespace jixtest {

/* The list of the first four of locators, in order. Not copyable: the
 * list links its own nodes. */
struct ReachableLocators {
    JIXNetioLocatorInlineListNode nodes[4];
    JIXNetioLocatorInlineList list;
    explicit ReachableLocators(const std::vector<JIXNetioLocator> &locators)
    {
        REDAInlineList_init(&list);
        for (size_t i = 0; i < locators.size() && i < 4; ++i) {
            std::memset(&nodes[i], 0, sizeof nodes[i]);
            nodes[i].locator = locators[i];
            REDAInlineList_addNodeToBackEA(&list, &nodes[i].node);
        }
    }
    ReachableLocators(const ReachableLocators &) = delete;
    ReachableLocators &operator=(const ReachableLocators &) = delete;
};

}  // namespace jixtest

#endif
