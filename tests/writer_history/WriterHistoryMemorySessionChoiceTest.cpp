/* The in-memory history's choice of sessions when an evaluate callback is
 * installed (a multi-channel writer's channels): a sample no session
 * takes is discarded without a sequence number, and the instances are
 * left as they were before the write. */
#include "writer_history/WriterHistoryMemory.h"

#include "WriterHistoryMemoryTestFixture.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

TEST_F(MemoryHistoryTest, NoSessionDiscardsTheSampleAndKeepsNextSn)
{
    p_.sessionCount = 2;
    listener_.evaluateSample = evaluateSample;
    ASSERT_EQ(0, create());
    rec_.passMask = 0;
    {
        LogCapture quiet;
        EXPECT_EQ(WRITERHISTORY_RETCODE_SAMPLE_DISCARDED, add(1));
    }
    EXPECT_EQ(1, sn64(h_->nextSn));
    EXPECT_EQ(0, h_->entryCount);
    EXPECT_EQ(nullptr, instance(1)) << "the instance made for a sample nobody took is gone";
    EXPECT_EQ(0, h_->instanceCount);
    check();
    rec_.passMask = 2;
    EXPECT_EQ(0, add(3));
    EXPECT_EQ(1u, lastCount_);
}

/* A sample no session takes leaves the instances as they were: one the
 * write made is removed again (it would hold the only place under
 * max_instances 1, so the next key's write would find the table full),
 * one registered before stays registered, with its samples. */
TEST_F(MemoryHistoryTest, ADiscardedWriteLeavesTheInstancesAsTheyWere)
{
    p_.sessionCount = 2;
    p_.maxInstances = 1;
    /* every write evaluated on both sessions, as a multi-channel writer's are */
    static const int32_t everySession[2] = {0, 1};
    p_.nonCacheableSessionCount = 2;
    p_.nonCacheableSessionIds = everySession;
    rec_.rememberPassing = false;
    listener_.evaluateSample = evaluateSample;
    ASSERT_EQ(0, create());
    struct Case {
        const char *what;
        bool registerFirst; /* key 1 registered before the discarded write */
        bool writeFirst;    /* and written on session 0 before it */
    } const cases[] = {
        {"made by the write", false, false},
        {"registered before", true, false},
        {"written before", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MIGRtpsKeyHash k1 = key(1);
        int data = 1;
        if (c.registerFirst) {
            ASSERT_EQ(0, plugin_->registerInstance(plugin_, h_, &k1, &data, nullptr, &now_));
        }
        rec_.passMask = 1;
        if (c.writeFirst) {
            ASSERT_EQ(0, add(1));
        }
        const int entries = h_->entryCount;
        rec_.passMask = 0;
        {
            LogCapture quiet;
            EXPECT_EQ(WRITERHISTORY_RETCODE_SAMPLE_DISCARDED, add(1));
        }
        check();
        EXPECT_EQ(entries, h_->entryCount);
        WriterHistoryMemoryKeyedEntry *kept = instance(1);
        if (c.registerFirst || c.writeFirst) {
            ASSERT_NE(nullptr, kept);
            EXPECT_EQ(1, kept->registered);
            EXPECT_EQ(entries, kept->sampleCount);
            /* the place is taken: key 2 finds the table full */
            rec_.passMask = 1;
            LogCapture quiet;
            EXPECT_NE(0, add(2));
            EXPECT_EQ(0, plugin_->purgeInstance(plugin_, h_, &k1));
        } else {
            EXPECT_EQ(nullptr, kept);
            EXPECT_EQ(0, h_->instanceCount);
            rec_.passMask = 1;
            EXPECT_EQ(0, add(2)) << "the place under max_instances is free";
            MIGRtpsKeyHash k2 = key(2);
            EXPECT_EQ(0, plugin_->purgeInstance(plugin_, h_, &k2));
        }
        check();
        EXPECT_EQ(0, h_->instanceCount);
    }
}

}  // namespace
