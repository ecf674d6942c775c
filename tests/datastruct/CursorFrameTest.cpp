#include "datastruct/CursorFrame.h"

#include "datastruct/Cursor.h"
#include "datastruct/Database.h"

#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* One line a frame asked its owner to print. */
struct Line {
    int level;
    int submodule;
    std::string context;
    const JIXLogMessageRecord *message;
    std::string table;
};

std::vector<Line> g_lines;

void recordLine(int level, int submodule, const char *context, const JIXLogMessageRecord *message,
                const char *tableName)
{
    g_lines.push_back({level, submodule, context, message, tableName});
}

constexpr int OWNER_SUBMODULE = 0x40;
const REDACursorFrameLogger LOGGER = {recordLine, OWNER_SUBMODULE};
const char *const CONTEXT = "frame test";

bool isStarted(const REDACursor *cursor) { return (cursor->flags & REDA_CURSOR_FLAG_STARTED) != 0; }

class CursorFrameTest : public DatabaseFixture {
public:
    /* For the case table's steps. */
    using DatabaseFixture::databaseArea;
    using DatabaseFixture::perWorker;
    using DatabaseFixture::tableCursor;
    using DatabaseFixture::worker;

protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        g_lines.clear();
        for (auto *&p : extra) {
            p = REDADatabase_createCursorPerWorker(database, &tableRef);
            ASSERT_NE(p, nullptr);
        }
    }
    void TearDown() override
    {
        for (auto *p : extra) REDADatabase_destroyCursorPerWorker(database, p, worker);
        DatabaseFixture::TearDown();
    }

public:
    /* Two more cursors per worker on the table, so one frame holds three. */
    REDACursorPerWorker *extra[2] = {nullptr, nullptr};

protected:
    /* The REDA layer logs some of the refusals itself; kept quiet. */
    ScopedRedaMasks quiet{0, 0};
};

/* The frame is a stack: finishTo ends only what was started after the
 * depth (the last started first: the record area taken by the top cursor
 * is left while the table lock of the bottom one is kept), and the end of
 * the scope ends the rest, leaving the worker in no area. */
TEST_F(CursorFrameTest, FinishesTheLastStartedFirstAndEverythingAtTheEnd)
{
    insertKeys({KEY1, 2});
    REDAWeakReference ref{};
    {
        REDACursor *c = start(tableCursor);
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &KEY1));
        ASSERT_TRUE(REDACursor_getWeakReference(c, nullptr, &ref));
        REDACursor_finish(c);
    }
    REDACursor *cursors[3] = {};
    {
        REDACursorFrameOf<3> frame(&LOGGER, CONTEXT, worker);
        cursors[0] = frame.start(perWorker, "records", true);
        cursors[1] = frame.start(extra[0], "records");
        cursors[2] = frame.start(extra[1], "records");
        ASSERT_NE(cursors[0], nullptr);
        ASSERT_NE(cursors[1], nullptr);
        ASSERT_NE(cursors[2], nullptr);
        ASSERT_EQ(frame.depth(), 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(frame.at(i), cursors[i]) << i;
        EXPECT_EQ(worker->level, 10);

        REDACursorFrameRecord record{};
        ASSERT_TRUE(frame.open(cursors[2], &ref, "records", &record));
        EXPECT_EQ(*static_cast<const uint32_t *>(record.key), KEY1);
        EXPECT_EQ(static_cast<Value *>(record.readWrite)->b, ~KEY1);
        EXPECT_EQ(worker->level, 50);

        frame.finishTo(1);
        EXPECT_EQ(frame.depth(), 1);
        EXPECT_TRUE(isStarted(cursors[0]));
        EXPECT_TRUE(cursors[0]->flags & REDA_CURSOR_FLAG_LOCKED);
        EXPECT_FALSE(isStarted(cursors[1]));
        EXPECT_FALSE(isStarted(cursors[2]));
        EXPECT_EQ(REDAExclusiveArea_getOwner(recordArea), nullptr);
        EXPECT_EQ(worker->level, 10);

        /* Emptied part way, the frame starts again on top of what is left. */
        ASSERT_EQ(frame.start(extra[0], "records"), cursors[1]);
        EXPECT_EQ(frame.depth(), 2);
    }
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(isStarted(cursors[i])) << i;
    EXPECT_EQ(worker->level, 0);
    EXPECT_EQ(REDAInlineList_getSize(&worker->enteredAreas), 0);
    EXPECT_TRUE(g_lines.empty());
}

/* Each refused step prints exactly one line, with its message, the table
 * name, the level and the owner's submodule and context, and leaves
 * nothing of the refused start started. */
TEST_F(CursorFrameTest, EachRefusedStepLogsOneLine)
{
    insertKeys({KEY1});
    const REDAWeakReference stale = REDA_WEAK_REFERENCE_INVALID;
    struct Case {
        const char *name;
        const JIXLogMessageRecord *message; /* NULL: no line */
        int level;
        bool (*step)(CursorFrameTest &, REDACursorFrame &, const REDAWeakReference &);
    };
    const Case cases[] = {
        {"no per-worker record", &REDA_LOG_CURSOR_START_FAILURE_s, JIX_LOG_BIT_EXCEPTION,
         [](CursorFrameTest &, REDACursorFrame &f, const REDAWeakReference &) {
             return f.start(nullptr, "t") != nullptr;
         }},
        {"frame full", &REDA_LOG_CURSOR_START_FAILURE_s, JIX_LOG_BIT_EXCEPTION,
         [](CursorFrameTest &t, REDACursorFrame &f, const REDAWeakReference &) {
             if (f.start(t.perWorker, "first") == nullptr) return true;
             return f.start(t.extra[0], "t") != nullptr;
         }},
        {"lock out of order", &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, JIX_LOG_BIT_EXCEPTION,
         [](CursorFrameTest &t, REDACursorFrame &f, const REDAWeakReference &) {
             /* Holding the database's area (100), the table's (10) is
              * refused. */
             if (!REDAWorker_enterExclusiveArea(t.worker, nullptr, t.databaseArea)) return true;
             const bool started = f.start(t.perWorker, "t", true) != nullptr;
             EXPECT_FALSE(isStarted(t.tableCursor));
             REDAWorker_leaveExclusiveArea(t.worker, nullptr, t.databaseArea);
             return started;
         }},
        {"stale reference", &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, JIX_LOG_BIT_WARN,
         [](CursorFrameTest &t, REDACursorFrame &f, const REDAWeakReference &ref) {
             REDACursor *c = f.start(t.perWorker, "t");
             return c == nullptr || f.gotoReference(c, &ref, "t", JIX_LOG_BIT_WARN);
         }},
        {"stale reference, quiet", nullptr, 0,
         [](CursorFrameTest &t, REDACursorFrame &f, const REDAWeakReference &ref) {
             REDACursor *c = f.start(t.perWorker, "t");
             return c == nullptr || f.gotoReference(c, &ref, "t", 0);
         }},
        {"open of a stale reference", &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, JIX_LOG_BIT_EXCEPTION,
         [](CursorFrameTest &t, REDACursorFrame &f, const REDAWeakReference &ref) {
             REDACursor *c = f.start(t.perWorker, "t");
             REDACursorFrameRecord r{};
             return c == nullptr || f.open(c, &ref, "t", &r);
         }},
        {"area open elsewhere", &JIX_LOG_GET_FAILURE_s, JIX_LOG_BIT_EXCEPTION,
         [](CursorFrameTest &t, REDACursorFrame &f, const REDAWeakReference &) {
             REDACursorFrameOf<1> other(&LOGGER, CONTEXT, t.worker);
             REDACursor *holder = other.start(t.extra[1], "holder");
             if (holder == nullptr || !REDACursor_gotoKeyEqual(holder, nullptr, &KEY1) ||
                 other.modify(holder, "holder") == nullptr) {
                 return true;
             }
             REDACursor *c = f.start(t.perWorker, "t");
             if (c == nullptr || !REDACursor_gotoKeyEqual(c, nullptr, &KEY1)) return true;
             return f.modify(c, "t", &JIX_LOG_GET_FAILURE_s) != nullptr;
         }},
    };
    for (const Case &k : cases) {
        g_lines.clear();
        {
            REDACursorFrameOf<1> frame(&LOGGER, CONTEXT, worker);
            EXPECT_FALSE(k.step(*this, frame, stale)) << k.name;
        }
        const size_t expected = k.message != nullptr ? 1 : 0;
        ASSERT_EQ(g_lines.size(), expected) << k.name;
        if (expected != 0) {
            const Line &line = g_lines.back();
            EXPECT_EQ(line.message, k.message) << k.name;
            EXPECT_EQ(line.level, k.level) << k.name;
            EXPECT_EQ(line.submodule, OWNER_SUBMODULE) << k.name;
            EXPECT_EQ(line.context, CONTEXT) << k.name;
            EXPECT_EQ(line.table, "t") << k.name;
        }
        for (auto *p : {perWorker, extra[0], extra[1]}) {
            auto *c = static_cast<REDACursor *>(REDAWorker_assertObject(worker, p->registration));
            EXPECT_FALSE(isStarted(c)) << k.name;
        }
        EXPECT_EQ(worker->level, 0) << k.name;
    }
}

/* A cursor a helper started is finished with the frame's own; a full
 * frame cannot hold it and finishes it at once. */
TEST_F(CursorFrameTest, AdoptedCursorFinishesWithTheFrame)
{
    REDACursor *mine = start(tableCursor);
    REDACursor *spare = nullptr;
    {
        REDACursorFrameOf<2> frame(&LOGGER, CONTEXT, worker);
        EXPECT_TRUE(frame.adopt(mine));
        ASSERT_NE(frame.start(extra[0], "records"), nullptr);
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(extra[1], &spare, nullptr, worker));
        EXPECT_FALSE(frame.adopt(spare));
        EXPECT_FALSE(isStarted(spare));
        EXPECT_EQ(frame.depth(), 2);
        EXPECT_TRUE(isStarted(mine));
    }
    EXPECT_FALSE(isStarted(mine));
    EXPECT_TRUE(g_lines.empty());
}

/* A cursor handed over leaves the frame started (with its table lock
 * and its record area) while the frame finishes the rest at its end; the
 * caller finishes it. */
TEST_F(CursorFrameTest, ReleasedCursorOutlivesTheFrame)
{
    insertKeys({KEY1});
    REDACursor *kept = nullptr;
    REDACursor *handed = nullptr;
    {
        REDACursorFrameOf<2> frame(&LOGGER, CONTEXT, worker);
        kept = frame.start(extra[0], "records");
        handed = frame.start(perWorker, "records", true);
        ASSERT_NE(kept, nullptr);
        ASSERT_NE(handed, nullptr);
        ASSERT_TRUE(REDACursor_gotoKeyEqual(handed, nullptr, &KEY1));
        ASSERT_NE(REDACursor_modifyReadWriteArea(handed, nullptr), nullptr);
        EXPECT_EQ(frame.release(), handed);
        EXPECT_EQ(frame.depth(), 1);
        EXPECT_EQ(frame.at(0), kept);
    }
    EXPECT_FALSE(isStarted(kept));
    ASSERT_TRUE(isStarted(handed));
    EXPECT_TRUE(handed->flags & REDA_CURSOR_FLAG_LOCKED);
    EXPECT_EQ(REDAExclusiveArea_getOwner(recordArea), worker);
    REDACursor_finish(handed);
    EXPECT_FALSE(isStarted(handed));
    EXPECT_EQ(worker->level, 0);
    EXPECT_EQ(REDAInlineList_getSize(&worker->enteredAreas), 0);
    EXPECT_TRUE(g_lines.empty());
}

/* A removed table refuses the start: one "!start" line, nothing started;
 * a start for another module logs as that module; a start that expects
 * removed tables logs nothing and says the table was removed, and one
 * refused for another cause logs it and says it was not. */
TEST_F(CursorFrameTest, StartOnARemovedTableLogsOnceAsTheStarter)
{
    removeTableByRef(tableRef);
    const REDACursorFrameLogger other = {recordLine, 0x2};
    REDACursorFrameOf<2> frame(&LOGGER, CONTEXT, worker);
    EXPECT_EQ(frame.start(perWorker, "records", true), nullptr);
    EXPECT_EQ(frame.startFor(&other, "other context", perWorker, "mine", false), nullptr);
    EXPECT_EQ(frame.startUnlessRemoved(perWorker, "quiet", true), nullptr);
    bool removed = false;
    EXPECT_EQ(frame.startUnlessRemoved(perWorker, "quiet", false, &removed), nullptr);
    EXPECT_TRUE(removed);
    EXPECT_EQ(frame.depth(), 0);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0].message, &REDA_LOG_CURSOR_START_FAILURE_s);
    EXPECT_EQ(g_lines[0].table, "records");
    EXPECT_EQ(g_lines[0].context, CONTEXT);
    EXPECT_EQ(g_lines[1].message, &REDA_LOG_CURSOR_START_FAILURE_s);
    EXPECT_EQ(g_lines[1].submodule, 0x2);
    EXPECT_EQ(g_lines[1].context, "other context");
    EXPECT_EQ(g_lines[1].table, "mine");
    EXPECT_FALSE(isStarted(tableCursor));

    g_lines.clear();
    removed = true;
    EXPECT_EQ(frame.startUnlessRemoved(nullptr, "no record", false, &removed), nullptr);
    EXPECT_FALSE(removed);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].message, &REDA_LOG_CURSOR_START_FAILURE_s);
    EXPECT_EQ(g_lines[0].table, "no record");
}

}  // namespace
