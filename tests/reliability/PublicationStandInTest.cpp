/* The publication-service stand-in answers data requests from its history
 * the way the writer services rely on: the sample lent, the next-number
 * cell past it (its own number for the newest, the next stored number for
 * one not stored, unchanged past the end), the first-number cells, and
 * reclaiming on the writer's acknowledgment progress. */
#include "reliability/PublicationStandIn.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using jixtest::PublicationStandIn;
using jixtest::StandInSlot;

TEST(PublicationStandInTest, DataRequestsFollowTheHistory)
{
    PublicationStandIn standIn;
    standIn.addSample({0, 2}, "two");
    standIn.addSample({0, 4}, "four");
    standIn.addSample({1, 0}, "high");
    const COMMENDWriterHandle h = PublicationStandIn::handle(9);
    const struct {
        REDASequenceNumber wanted;
        int32_t found;
        REDASequenceNumber next;
        const char *payload;
    } cases[] = {
        {{0, 2}, 1, {0, 4}, "two"},   {{0, 4}, 1, {1, 0}, "four"},
        {{1, 0}, 1, {1, 0}, "high"},  /* the newest: its own number */
        {{0, 3}, 0, {0, 4}, nullptr}, /* not stored: the next stored */
        {{0, 1}, 0, {0, 2}, nullptr}, {{1, 1}, 0, {7, 7}, nullptr}, /* past the end: unchanged */
    };
    for (const auto &c : cases) {
        MIGGeneratorSample *sample = nullptr;
        int32_t found = -1;
        REDASequenceNumber first = {9, 9}, next = {7, 7}, firstVirtual = {9, 9};
        int32_t filter = 0;
        ASSERT_EQ(1, standIn.sampleListener.onDataRequest(&standIn.sampleListener, &sample, &found,
                                                          &first, &next, &firstVirtual, nullptr, 0,
                                                          &h, &c.wanted, 0x7FFFFFFF, &filter,
                                                          nullptr, nullptr, nullptr));
        EXPECT_EQ(c.found, found) << c.wanted.low;
        EXPECT_EQ(c.next.high, next.high) << c.wanted.low;
        EXPECT_EQ(c.next.low, next.low) << c.wanted.low;
        EXPECT_EQ(0, first.high);
        EXPECT_EQ(2u, first.low);
        EXPECT_EQ(2u, firstVirtual.low);
        EXPECT_EQ(1, filter) << "no filter result is known (state bit 0)";
        if (c.payload != nullptr) {
            ASSERT_NE(nullptr, sample);
            EXPECT_EQ(c.wanted.low, sample->sn.low);
            EXPECT_EQ(std::string(c.payload),
                      std::string(sample->serializedData[0].pointer,
                                  static_cast<size_t>(sample->serializedData[0].length)));
        }
    }
    EXPECT_EQ(6, standIn.count(StandInSlot::onDataRequest));
    EXPECT_EQ(9, standIn.calls()[0].handleWord);

    /* The writer's own progress (flag 0) reclaims; a reader's does not. */
    const REDASequenceNumber four = {0, 4};
    REDASequenceNumber firstVirtual = {0, 0};
    standIn.sampleListener.onFirstUnackedSnChange(&standIn.sampleListener, &firstVirtual, &h,
                                                  nullptr, 1, &four, nullptr);
    EXPECT_EQ(2u, standIn.firstSn().low);
    standIn.sampleListener.onFirstUnackedSnChange(&standIn.sampleListener, &firstVirtual, &h,
                                                  nullptr, 0, &four, nullptr);
    EXPECT_EQ(4u, standIn.firstSn().low);
    EXPECT_EQ(1, standIn.lastSn().high);
    EXPECT_EQ(4u, firstVirtual.low);

    /* The queue update refreshes both first numbers. */
    REDASequenceNumber a = {0, 0}, b = {0, 0};
    standIn.sampleListener.onQueueUpdate(&standIn.sampleListener, &a, &b, &h, nullptr);
    EXPECT_EQ(4u, a.low);
    EXPECT_EQ(4u, b.low);
}

}  // namespace
