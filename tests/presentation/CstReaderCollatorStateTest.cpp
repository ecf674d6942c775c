/* Keyed reader queue instance states, writers and ownership: every
 * transition of the instance state machine as a state change with its
 * context text, counts and disposed list; illegal changes; per-instance
 * writer registration; the ownership rule and recalculation; the
 * source-timestamp order test; the per-instance deadline. */
#include "presentation/CstReaderCollatorImpl.h"

#include "CstReaderCollatorTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t NEW = PRES_VIEW_STATE_NEW;
constexpr uint32_t NOT_NEW = PRES_VIEW_STATE_NOT_NEW;
constexpr uint32_t ALIVE = PRES_INSTANCE_STATE_ALIVE;
constexpr uint32_t DISPOSED = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
constexpr uint32_t NO_WRITERS = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
constexpr JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

/* A remote writer record with the members the instance code reads. */
PRESCstReaderCollatorRemoteWriterQueue writer(const MIGRtpsGuid &guid, const MIGRtpsGuid &virtualGuid,
                                              int32_t strength, const JIXNtpTime &lifespan,
                                              int32_t active, int32_t exempt)
{
    PRESCstReaderCollatorRemoteWriterQueue w;
    std::memset(&w, 0, sizeof w);
    w.writerGuid = guid;
    w.virtualGuid = virtualGuid;
    w.strength = strength;
    w.lifespan = lifespan;
    w.active = active;
    w.exemptFromLimits = exempt;
    return w;
}

class CstReaderCollatorStateTest : public jixtest::CstReaderCollatorFixture {
protected:
    PRESCstReaderCollatorRegisteredInstanceEntry *instanceOf(uint32_t n)
    {
        PRESCstReaderCollatorEntry e;
        std::memset(&e, 0, sizeof e);
        e.keyHash.length = 16;
        e.keyHash.value[0] = static_cast<uint8_t>(n);
        e.keyHash.value[1] = static_cast<uint8_t>(n >> 8);
        PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_assertInstance(
            queue, nullptr, nullptr, &e, nullptr, {10, 0}, nullptr, 1);
        EXPECT_NE(nullptr, k);
        return k == nullptr ? nullptr : k->registeredInstance;
    }
    /* Counts an instance's entries at its current states, as the count
     * code of the receive path does. */
    void count(PRESCstReaderCollatorRegisteredInstanceEntry *r, int read, int notRead)
    {
        r->readEntryCount = read;
        r->notReadEntryCount = notRead;
        const int base = PRESCstReaderCollator_stateCombination(queue, PRES_SAMPLE_STATE_READ,
                                                                r->viewState, r->instanceState);
        if (read > 0) {
            if (queue->readConditionCounts[base]++ == 0) queue->readConditionState |= 1u << base;
        }
        if (notRead > 0) {
            if (queue->readConditionCounts[base + 1]++ == 0) queue->readConditionState |= 1u << (base + 1);
        }
    }
};

TEST_F(CstReaderCollatorStateTest, TransitionTable)
{
    struct Row {
        const char *text;
        uint32_t fromView, fromInstance, toView, toInstance;
    };
    /* The rows of the instance state machine that change states through
     * the state change, with the text their callers pass. */
    const Row rows[] = {
        {"addCollatorEntryToPolled !ALIVE->NEW,ALIVE", NOT_NEW, DISPOSED, NEW, ALIVE},
        {"addCollatorEntryToPolled !ALIVE->NEW,ALIVE", NOT_NEW, NO_WRITERS, NEW, ALIVE},
        {"addCollatorEntryToPolled NO_WRITERS->NEW,ALIVE", NOT_NEW, NO_WRITERS, NEW, ALIVE},
        {"addCollatorEntryToPolled ->DISPOSED", NOT_NEW, ALIVE, NOT_NEW, DISPOSED},
        {"handleDisposeUnregisterActions ->DISPOSED", NEW, ALIVE, NEW, DISPOSED},
        {"handleDisposeUnregisterActions NO_WRITERS->NEW", NOT_NEW, NO_WRITERS, NEW, NO_WRITERS},
        {"handleDisposeUnregisterActions ->DISPOSED", NEW, NO_WRITERS, NEW, DISPOSED},
        {"removeRemoteWriterInstance ALIVE->NO_WRITERS", NOT_NEW, ALIVE, NOT_NEW, NO_WRITERS},
        {"removeRemoteWriterInstance ALIVE->NO_WRITERS", NEW, DISPOSED, NEW, NO_WRITERS},
        {"inactivateRemoteWriterQueue ->NO_WRITERS", NEW, ALIVE, NEW, NO_WRITERS},
        {"returnRemoteWriterQueue ->NO_WRITERS", NOT_NEW, ALIVE, NOT_NEW, NO_WRITERS},
        {"addSample !ALIVE->NEW,ALIVE", NOT_NEW, DISPOSED, NEW, ALIVE},
        {"addSample !ALIVE->NEW,ALIVE", NOT_NEW, NO_WRITERS, NEW, ALIVE},
        {"addSample ->DISPOSED", NEW, ALIVE, NEW, DISPOSED},
        {"addSample ->NO_WRITERS", NEW, ALIVE, NEW, NO_WRITERS},
        {"readOrTake exit ->NOT_NEW", NEW, ALIVE, NOT_NEW, ALIVE},
        {"readOrTake exit ->NOT_NEW", NEW, DISPOSED, NOT_NEW, DISPOSED},
    };
    for (int32_t queueKind : {1, 2}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.text) + (queueKind == 2 ? " (topic query)" : ""));
            if (queueKind == 2) property.topicQueryGuid = {1, 2, 3, 4};
            property.maxQueryConditionFilters = 2;
            create();
            queue->queryConditionMask = 0x1; /* slot 0 active, slot 1 not */
            PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(1);
            PRESCstReaderCollatorRegisteredInstanceEntry *other = instanceOf(2);
            r->viewState = row.fromView;
            r->instanceState = row.fromInstance;
            other->viewState = row.fromView;
            other->instanceState = row.fromInstance;
            if (row.fromInstance == DISPOSED) {
                REDAInlineList_addNodeToBackEA(&queue->disposedInstances, &r->keyedEntry->listNode);
            }
            count(r, 1, 2);
            count(other, 0, 1); /* keeps the old NOT_READ combination */
            const int oldRead = PRESCstReaderCollator_stateCombination(queue, 1, row.fromView, row.fromInstance);
            const int newRead = PRESCstReaderCollator_stateCombination(queue, 1, row.toView, row.toInstance);
            ASSERT_GE(oldRead, queueKind == 2 ? 12 : 0);
            PRESCstReaderCollatorQueryConditionSlot &slot = queue->queryConditionFilters[0];
            r->filterCounts[0] = {0, 3, nullptr}; /* NOT_READ samples only */
            slot.counts[oldRead + 1] = 1;
            slot.state = 1u << (oldRead + 1);
            r->filterCounts[1] = {2, 0, nullptr}; /* an inactive slot */

            PRESReaderQueueQueryConditionState changes;
            std::memset(&changes, 0, sizeof changes);
            LogCapture log;
            PRESCstReaderCollator_changeInstanceState(queue, r, row.toView, row.toInstance,
                                                      &changes, row.text);
            EXPECT_TRUE(log.lines().empty()) << log.text();
            EXPECT_EQ(row.toView, r->viewState);
            EXPECT_EQ(row.toInstance, r->instanceState);
            /* READ: the instance's only one moved; NOT_READ: the other
             * instance keeps the old combination. */
            EXPECT_EQ(0, queue->readConditionCounts[oldRead]);
            EXPECT_EQ(1, queue->readConditionCounts[newRead]);
            EXPECT_EQ(1, queue->readConditionCounts[oldRead + 1]);
            EXPECT_EQ(1, queue->readConditionCounts[newRead + 1]);
            EXPECT_EQ((1u << newRead) | (1u << (oldRead + 1)) | (1u << (newRead + 1)),
                      queue->readConditionState);
            /* Slot 0 changed and is reported; slot 1 is not active. */
            EXPECT_EQ(0, slot.counts[oldRead + 1]);
            EXPECT_EQ(1, slot.counts[newRead + 1]);
            EXPECT_EQ(0, slot.counts[newRead]);
            EXPECT_EQ(0x1u, changes.changedMask);
            EXPECT_EQ(1u << (newRead + 1), changes.state[0]);
            EXPECT_EQ(0, queue->queryConditionFilters[1].counts[newRead]);
            /* The disposed list. */
            const bool disposed = row.toInstance == DISPOSED;
            EXPECT_EQ(disposed ? &queue->disposedInstances : nullptr, r->keyedEntry->listNode.inlineList);
            EXPECT_EQ(disposed ? 1 : 0, queue->disposedInstances.size);
            destroy();
            property.topicQueryGuid = {0, 0, 0, 0};
        }
    }
}

TEST_F(CstReaderCollatorStateTest, IllegalChangesLogAndMoveNothing)
{
    create();
    struct Row {
        uint32_t fromView, fromInstance, toView, toInstance;
    };
    const Row rows[] = {{0, 0, NEW, ALIVE}, {NEW, ALIVE, 0, ALIVE}, {NEW, ALIVE, NEW, 0}, {0, 0, 0, 0}};
    for (const Row &row : rows) {
        PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(1);
        r->viewState = row.fromView;
        r->instanceState = row.fromInstance;
        r->readEntryCount = 1;
        r->notReadEntryCount = 1;
        int32_t before[24];
        std::memcpy(before, queue->readConditionCounts, sizeof before);
        LogCapture log;
        PRESCstReaderCollator_changeInstanceState(queue, r, row.toView, row.toInstance, nullptr,
                                                  "addSample !ALIVE->NEW,ALIVE");
        EXPECT_EQ(0, std::memcmp(before, queue->readConditionCounts, sizeof before));
        EXPECT_EQ(0u, queue->readConditionState);
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(2u, lines.size()) << log.text();
        EXPECT_NE(std::string::npos,
                  lines[0].find("PRESCstReaderCollator_xferInstanceStateInReadConditionCount:"
                                "!Illegal state change requested addSample !ALIVE->NEW,ALIVE"))
            << lines[0];
        EXPECT_NE(std::string::npos,
                  lines[1].find("PRESCstReaderCollator_xferInstanceStateInQueryConditionCounts:"
                                "!Illegal state change requested addSample !ALIVE->NEW,ALIVE"))
            << lines[1];
        /* Stored anyway. */
        EXPECT_EQ(row.toView, r->viewState);
        EXPECT_EQ(row.toInstance, r->instanceState);
    }
}

TEST_F(CstReaderCollatorStateTest, RemoteWritersPerInstance)
{
    property.maxRemoteWritersPerInstance = 1;
    create();
    PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(1);
    PRESCstReaderCollatorRemoteWriterQueue a = writer({1, 1, 1, 1}, {}, 0, {5, 0}, 1, 0);
    PRESCstReaderCollatorRemoteWriterQueue b = writer({2, 2, 2, 2}, {}, 0, {5, 0}, 1, 0);
    PRESCstReaderCollatorRemoteWriterQueue exempt = writer({3, 3, 3, 3}, {}, 0, {9, 0}, 1, 1);
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, &a));
    r->remoteWritersHead->excluded = 1;
    EXPECT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, &a));
    EXPECT_EQ(0, r->remoteWritersHead->excluded) << "writing again clears the mark";
    LogCapture log;
    EXPECT_EQ(0, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, &b));
    EXPECT_TRUE(log.contains("exceeded max remoteWritersPerInstance")) << log.text();
    log.clear();
    EXPECT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, &exempt));
    EXPECT_TRUE(log.contains("inconsistent lifespan between writers of the same instance"))
        << log.text();
    EXPECT_EQ(2, r->remoteWriterCount);
    EXPECT_EQ(2, r->aliveRemoteWriterCount);
    EXPECT_EQ(&exempt, r->remoteWritersTail->remoteWriterQueue);
}

/* A writer counts among an instance's alive writers while it is active:
 * one that joins the instance while it has lost its liveliness counts once
 * it is back, and its removal then leaves the instance without writers. */
TEST_F(CstReaderCollatorStateTest, AWriterJoiningWhileInactiveCountsOnceBack)
{
    for (int32_t active : {1, 0}) {
        create();
        PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(1);
        ASSERT_NE(nullptr, r);
        r->viewState = NEW; /* as its first sample leaves it */
        r->instanceState = ALIVE;
        PRESCstReaderCollatorRemoteWriterQueue w =
            writer({1, 1, 1, 1}, {}, 0, INFINITE_TIME, active, 0);
        ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, &w)) << active;
        EXPECT_EQ(1, r->remoteWriterCount) << active;
        EXPECT_EQ(active, r->aliveRemoteWriterCount) << active;
        PRESCstReaderCollator_activateRemoteWriterQueue(queue, &w);
        EXPECT_EQ(1, r->aliveRemoteWriterCount) << active;
        const JIXNtpTime now = {20, 0};
        EXPECT_EQ(1, PRESCstReaderCollator_removeRemoteWriterInstance(queue, r, &w, nullptr, &now,
                                                                      &now, nullptr, nullptr))
            << active;
        EXPECT_EQ(0, r->aliveRemoteWriterCount) << active;
        EXPECT_EQ(NO_WRITERS, r->instanceState) << active;
        destroy();
    }
}

TEST_F(CstReaderCollatorStateTest, OwnershipRule)
{
    create();
    PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(1);
    struct Row {
        int32_t ownerStrength;
        MIGRtpsGuid owner;
        int32_t strength;
        MIGRtpsGuid writer;
        int expected;
    };
    const MIGRtpsGuid none = {0, 0, 0, 0};
    const Row rows[] = {
        {INT32_MIN, none, INT32_MIN + 1, {9, 9, 9, 9}, 1}, /* no owner: anyone */
        {INT32_MIN, none, INT32_MIN, {9, 9, 9, 9}, 1},     /* equal, no owner */
        {5, {2, 0, 0, 0}, 6, {9, 0, 0, 0}, 1},             /* stronger */
        {5, {2, 0, 0, 0}, 4, {1, 0, 0, 0}, 0},             /* weaker */
        {5, {2, 0, 0, 0}, 5, {1, 0, 0, 0}, 1},             /* smaller GUID */
        {5, {2, 0, 0, 0}, 5, {3, 0, 0, 0}, 0},             /* greater GUID */
        {5, {2, 0, 0, 7}, 5, {2, 0, 0, 7}, 1},             /* the owner keeps it */
        {5, {2, 0, 0, 7}, 5, {2, 0, 0, 8}, 0},             /* last word decides */
        {5, {2, 0, 0, 0}, 5, {0x80000000u, 0, 0, 0}, 0},   /* unsigned words */
        {-1, {2, 0, 0, 0}, 0, {3, 0, 0, 0}, 1},            /* signed strengths */
    };
    for (const Row &row : rows) {
        r->ownerStrength = row.ownerStrength;
        r->ownerGuid = row.owner;
        PRESCstReaderCollatorRemoteWriterQueue w = writer(row.writer, {}, row.strength, {0, 0}, 1, 0);
        EXPECT_EQ(row.expected, PRESCstReaderCollator_shouldBeOwner(queue, r, &w))
            << row.strength << " against " << row.ownerStrength;
    }
}

TEST_F(CstReaderCollatorStateTest, DeadlineMissMovesOwnershipToTheNextEligibleWriter)
{
    property.ownershipKind = 1;
    property.deadlinePeriod = {2, 0x80000000u};
    create();
    PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(1);
    r->instanceState = ALIVE;
    r->viewState = NEW;
    r->deadlineBase = {10, 0x90000000u};
    PRESCstReaderCollatorRemoteWriterQueue small = writer({1, 0, 0, 0}, {7, 0, 0, 0}, 5, {0, 0}, 1, 0);
    PRESCstReaderCollatorRemoteWriterQueue large = writer({2, 0, 0, 0}, {8, 0, 0, 0}, 5, {0, 0}, 1, 0);
    PRESCstReaderCollatorRemoteWriterQueue larger = writer({3, 0, 0, 0}, {9, 0, 0, 0}, 5, {0, 0}, 1, 0);
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, &large));
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, &small));
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, &larger));
    PRESCstReaderCollator_recalculateInstanceOwnership(queue, r, 0);
    EXPECT_EQ(1u, r->ownerGuid.hostId) << "equal strengths: the smallest GUID";
    EXPECT_EQ(7u, r->ownerVirtualGuid.hostId);

    /* Before the deadline (10.5625 + 2.5 = 13.0625, the fraction carrying). */
    JIXNtpTime next;
    EXPECT_EQ(0, PRESCstReaderCollator_checkInstanceDeadline(queue, &next, {13, 0}, r));
    EXPECT_EQ(13, next.sec);
    EXPECT_EQ(0x10000000u, next.frac);
    /* Missed: the next eligible writer owns, the old owner is marked. */
    EXPECT_EQ(1, PRESCstReaderCollator_checkInstanceDeadline(queue, &next, {13, 0x20000000u}, r));
    EXPECT_EQ(15, next.sec);
    EXPECT_EQ(0xA0000000u, next.frac);
    EXPECT_EQ(13, r->deadlineBase.sec);
    EXPECT_EQ(2u, r->ownerGuid.hostId);
    /* Writing again clears the mark; the smaller GUID wins again. */
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, &small));
    PRESCstReaderCollator_recalculateInstanceOwnership(queue, r, 0);
    EXPECT_EQ(1u, r->ownerGuid.hostId);
    /* An inactive writer is not eligible. */
    small.active = 0;
    PRESCstReaderCollator_recalculateInstanceOwnership(queue, r, 0);
    EXPECT_EQ(2u, r->ownerGuid.hostId);

    /* Not ALIVE, or no deadline: infinite, no miss. */
    r->instanceState = DISPOSED;
    EXPECT_EQ(0, PRESCstReaderCollator_checkInstanceDeadline(queue, &next, {100, 0}, r));
    EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, next.sec);
    r->instanceState = ALIVE;
    queue->property.deadlinePeriod = INFINITE_TIME;
    EXPECT_EQ(0, PRESCstReaderCollator_checkInstanceDeadline(queue, &next, {100, 0}, r));
    EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, next.sec);
    EXPECT_EQ(JIX_NTP_TIME_FRAC_INFINITE, next.frac);
}

TEST_F(CstReaderCollatorStateTest, SingleWriterMissingTheDeadlineLeavesNoOwner)
{
    property.ownershipKind = 1;
    property.deadlinePeriod = {1, 0};
    create();
    PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(1);
    r->instanceState = ALIVE;
    r->viewState = NEW;
    PRESCstReaderCollatorRemoteWriterQueue w = writer({1, 0, 0, 0}, {}, 5, {0, 0}, 1, 0);
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, &w));
    PRESCstReaderCollator_recalculateInstanceOwnership(queue, r, 0);
    ASSERT_EQ(1u, r->ownerGuid.hostId);
    JIXNtpTime next;
    EXPECT_EQ(1, PRESCstReaderCollator_checkInstanceDeadline(queue, &next, {20, 0}, r));
    EXPECT_EQ(0u, r->ownerGuid.hostId);
    EXPECT_EQ(INT32_MIN, r->ownerStrength);
    EXPECT_EQ(1, r->remoteWritersHead->excluded);
}

TEST_F(CstReaderCollatorStateTest, SourceTimestampOrder)
{
    create();
    PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(1);
    r->keyedEntry->lastSourceTimestamp = {100, 50};
    r->lastSourceWriterGuid = {5, 0, 0, 0};
    queue->lastTopicSourceTimestamp = {100, 50};
    queue->lastTopicWriterGuid = {5, 0, 0, 0};
    const JIXNtpTime thirty = {30, 0};
    struct Row {
        const char *name;
        JIXNtpTime stamp;
        int hasWriter;
        MIGRtpsGuid writer;
        JIXNtpTime reception;
        JIXNtpTime tolerance;
        int expected;
    };
    const Row rows[] = {
        {"older", {100, 49}, 1, {1, 0, 0, 0}, {101, 0}, thirty, 0},
        {"older by seconds, negative", {-1, 0}, 1, {1, 0, 0, 0}, {101, 0}, thirty, 0},
        {"newer", {100, 51}, 1, {9, 0, 0, 0}, {101, 0}, thirty, 1},
        {"equal, smaller GUID", {100, 50}, 1, {4, 0, 0, 0}, {101, 0}, thirty, 1},
        {"equal, equal GUID", {100, 50}, 1, {5, 0, 0, 0}, {101, 0}, thirty, 1},
        {"equal, greater GUID", {100, 50}, 1, {6, 0, 0, 0}, {101, 0}, thirty, 0},
        {"equal, unknown writer", {100, 50}, 0, {1, 0, 0, 0}, {101, 0}, thirty, 0},
        {"30 s in the future: at the limit", {131, 0}, 1, {1, 0, 0, 0}, {101, 0}, thirty, 0},
        {"just inside the tolerance", {131, 0}, 1, {1, 0, 0, 0}, {101, 1}, thirty, 1},
        {"fraction borrow", {131, 0}, 1, {1, 0, 0, 0}, {100, 0xFFFFFFFFu}, {30, 1}, 0},
        {"infinite tolerance", {5000, 0}, 1, {1, 0, 0, 0}, {101, 0}, INFINITE_TIME, 1},
        {"infinite tolerance, reception at 0", {5000, 0}, 1, {1, 0, 0, 0}, {0, 0}, INFINITE_TIME, 0},
    };
    for (const Row &row : rows) {
        PRESCstReaderCollatorEntry e;
        std::memset(&e, 0, sizeof e);
        e.hasWriterInfo = row.hasWriter;
        e.writerGuid = row.writer;
        e.firstSample.entry = &e;
        e.firstSample.sourceTimestamp = row.stamp;
        EXPECT_EQ(row.expected, PRESCstReaderCollator_isNewerInstance(r, &e.firstSample, row.reception,
                                                                      row.tolerance))
            << row.name;
        EXPECT_EQ(row.expected, PRESCstReaderCollator_isNewerTopic(queue, &e.firstSample,
                                                                   row.reception, row.tolerance))
            << row.name;
    }
}

}  // namespace
