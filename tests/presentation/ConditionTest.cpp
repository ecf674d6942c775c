/* Status conditions: the default enabled statuses, triggers of enabled and
 * disabled bits, pulses, resets and changes of the enabled mask. */
#include "presentation/Condition.h"

#include "presentation/PresentationTypes.h"

#include <gtest/gtest.h>

namespace {

class ConditionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = REDAWorkerFactory_new(4);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        area = REDAWorkerFactory_createExclusiveArea(factory, 10);
        ASSERT_EQ(PRES_RETCODE_OK, PRESStatusCondition_initialize(&condition, area, worker));
    }
    void TearDown() override
    {
        EXPECT_TRUE(PRESStatusCondition_finalize(&condition, worker));
        REDAWorkerFactory_destroyExclusiveArea(factory, area);
        REDAWorkerFactory_destroyWorker(factory, worker);
        REDAWorkerFactory_delete(factory);
    }
    int trigger() { return PRESCondition_get_trigger_value(&condition.base, worker); }

    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *area = nullptr;
    PRESStatusCondition condition = {};
};

TEST_F(ConditionTest, TriggersResetsAndEnabledMask)
{
    EXPECT_EQ(0x1EEFFFu, PRESStatusCondition_get_enabled_statuses(&condition, worker));
    EXPECT_EQ(0, trigger());
    EXPECT_EQ(area, condition.base.exclusiveArea);

    /* Destination unreachable is not enabled by default: nothing happens. */
    PRESStatusCondition_trigger(&condition, PRES_STATUS_DESTINATION_UNREACHABLE, 0, worker);
    EXPECT_EQ(0, trigger());
    EXPECT_EQ(0u, condition.changedStatuses);

    /* A pulse wakes only: no value, no changed bit. */
    PRESStatusCondition_trigger(&condition, PRES_STATUS_INCONSISTENT_TOPIC, 1, worker);
    EXPECT_EQ(0, trigger());
    EXPECT_EQ(0u, condition.changedStatuses);

    /* Enabled bits set the trigger; every given bit is recorded. */
    PRESStatusCondition_trigger(&condition, 0x1 | 0x10000, 0, worker);
    EXPECT_EQ(1, trigger());
    EXPECT_EQ(0x10001u, condition.changedStatuses);
    PRESStatusCondition_reset_trigger(&condition, 0x1, worker);
    EXPECT_EQ(1, trigger()) << "a changed bit remains";
    PRESStatusCondition_reset_trigger(&condition, 0x10000, worker);
    EXPECT_EQ(0, trigger());

    /* Disabling a changed status resets it; enabling one triggers it. */
    PRESStatusCondition_trigger(&condition, 0x2, 0, worker);
    EXPECT_EQ(PRES_RETCODE_OK,
              PRESStatusCondition_set_enabled_statuses(&condition, 0x1, 0x2, worker));
    EXPECT_EQ(0, trigger());
    EXPECT_EQ(PRES_RETCODE_OK,
              PRESStatusCondition_set_enabled_statuses(&condition, 0x1 | 0x4, 0x4, worker));
    EXPECT_EQ(1, trigger());
    EXPECT_EQ(0x4u, condition.changedStatuses);
}

}  // namespace
