/* ContentFilterPropertySupport: the check that a record's content filter
 * property holds no filter (a failed copy empties it): its buffer and the
 * buffer's size kept, no length, no strings, no parameters.
 * Threads: the test's. */
#ifndef TESTS_PRESENTATION_CONTENTFILTERPROPERTYSUPPORT_H
#define TESTS_PRESENTATION_CONTENTFILTERPROPERTYSUPPORT_H

#include "presentation/PresentationTypes.h"

#include <gtest/gtest.h>

#include <cstdint>

inline void PRESTest_expectNoFilter(const PRESContentFilterProperty &held, const char *buffer,
                                    uint32_t maximum)
{
    EXPECT_EQ(buffer, held.buffer);
    EXPECT_EQ(maximum, held.maximum);
    EXPECT_EQ(0u, held.totalLength);
    EXPECT_EQ(nullptr, held.contentFilterTopicName);
    EXPECT_EQ(nullptr, held.relatedTopicName);
    EXPECT_EQ(nullptr, held.filterClassName);
    EXPECT_EQ(nullptr, held.filterExpression);
    EXPECT_EQ(nullptr, held.parameters);
    EXPECT_EQ(0, held.parameterCount);
}

#endif
